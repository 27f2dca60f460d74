// With no Secret Service to reach, reads are absent and writes fail, except a
// deletion, whose outcome is ignored.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/core/keychain.h"
#include "platform/secret/libsecret_keychain.h"

namespace pelimo {
namespace {

TEST(UnreachableSecretService, ReadsAreAbsentAndWritesFail) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelimo-test-bus", 1);
  platform::LibsecretKeychain direct;
  EXPECT_FALSE(direct.read("Pelimo", "session").ok());

  settings::install_keychain(std::make_shared<platform::LibsecretKeychain>());
  EXPECT_EQ(settings::get_key("session"), std::nullopt);
  auto stored = settings::set_key("session", "tok");
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().sentence().empty());
  EXPECT_TRUE(settings::set_key("session", "").ok());
  settings::install_keychain(nullptr);
}

}  // namespace
}  // namespace pelimo
