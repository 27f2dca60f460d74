// The keychain items against a real Secret Service (gnome-keyring in the
// desktop session of scripts/with-desktop.sh).
#include "platform/secret/libsecret_keychain.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/keychain.h"
#include "util/log.h"
#include "app/core/store.h"

namespace pelimo {
namespace {

// Gives two digits per byte, so 8 bytes make 16 characters; the zero padding turns 5 into "05" and
// keeps the length fixed.
std::string random_hex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

// Every regular file under `root` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code ec;
  // With the error code the walk does not throw on a root that cannot be opened; that yields no
  // hits.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // Read whole and in binary, so a match is found across line breaks and among NUL bytes.
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find(needle) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // A fatal failure in SetUp keeps the test body from running, though TearDown still does.
      GTEST_FAIL() << "needs a D-Bus session with gnome-keyring: run inside scripts/with-desktop.sh";
    }
    settings::install_keychain(std::make_shared<platform::LibsecretKeychain>());
  }
  // get_key and set_key take no keychain argument, so the installed one is shared state and must
  // not stay behind for later tests.
  void TearDown() override { settings::install_keychain(nullptr); }
  // GoogleTest builds a new fixture for each test, so each works on an account of its own.
  const std::string account = "test-" + random_hex(8);
};

TEST_F(SecretService, StoreReadReplaceAndDeleteByStoringEmpty) {
  const std::string first = "tok-" + random_hex(16);
  // Characters outside ASCII check that UTF-8 comes back unchanged.
  const std::string second = "Zoë ✓ " + random_hex(16);

  EXPECT_EQ(settings::get_key(account), std::nullopt);
  ASSERT_TRUE(settings::set_key(account, first).ok());
  EXPECT_EQ(settings::get_key(account), first);
  ASSERT_TRUE(settings::set_key(account, second).ok());
  EXPECT_EQ(settings::get_key(account), second);

  // Another program's view of the same item: service and account attributes.
  platform::LibsecretKeychain direct;
  auto seen = direct.read("Pelimo", account);
  ASSERT_TRUE(seen.ok()) << seen.error().chain();
  EXPECT_EQ(*seen, second);
  auto other_service = direct.read("NotPelimo", account);
  // A missing item is a successful read holding nullopt, which is distinct from an error.
  ASSERT_TRUE(other_service.ok());
  EXPECT_EQ(*other_service, std::nullopt);

  // Storing an empty string removes the item; the direct read below shows that it is gone, not
  // kept with an empty value.
  ASSERT_TRUE(settings::set_key(account, "").ok());
  EXPECT_EQ(settings::get_key(account), std::nullopt);
  auto gone = direct.read("Pelimo", account);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_TRUE(settings::set_key(account, "").ok());  // deleting a missing item
}

TEST_F(SecretService, NoSecretReachesAFile) {
  const std::string secret = "secret-" + random_hex(24);
  char pattern[] = "/tmp/pelimo-secret-XXXXXX";
  // mkdtemp fills in the X's in place, so `pattern` is a writable array and `config` is built from
  // it only afterwards.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path config(pattern);

  // The program's own files are written around the keychain calls.
  log::init(config);
  ASSERT_TRUE(settings::set_key(account, secret).ok());
  ASSERT_EQ(settings::get_key(account), secret);
  settings::Store store(config);
  ASSERT_TRUE(store.save_settings(store.settings()).ok());
  log::write("keychain round trip done");

  std::vector<std::filesystem::path> roots = {config};
  // gnome-keyring keeps its keyring files under the data folder, so the search also covers the
  // secret as stored on disk. Variables that are not set are passed over.
  if (const char* data = std::getenv("XDG_DATA_HOME")) roots.emplace_back(data);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) roots.emplace_back(runtime);
  for (const auto& root : roots) EXPECT_EQ(files_holding(root, secret), std::vector<std::string>{}) << root;

  // Deleted only after the search, so the files are searched while the secret is still stored.
  ASSERT_TRUE(settings::set_key(account, "").ok());
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace pelimo
