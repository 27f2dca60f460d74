/*
 * Runs the HTTP self-updater from check through download to install against a fake server and a
 * temporary directory. A test first serves a manifest, then builds an updater for a given running
 * version, whose fetch function answers from a map of URLs instead of the network. The installed
 * program is an ordinary file in that directory, so the tests can read back whether it was
 * replaced. Packages, keys and signatures come from fixture files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/files.h"
#include "update/self_updater.h"
#include "util/json.h"

namespace pelimo::update {
namespace {

using testing::read_text;

// Stands in for the web server: a URL that is in the map gives its body, and any other gives an
// error, as a 404 would.
struct Served {
  std::map<std::string, std::string> files;
  Result<std::string> operator()(const std::string& url) const {
    auto it = files.find(url);
    if (it == files.end()) return Error("the server answered 404");
    return it->second;
  }
};

class HttpSelfUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Tests within one process reuse the path, which works because TearDown removes it each time.
    dir_ = std::filesystem::temp_directory_path() / ("pelimo-update-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    exe_ = dir_ / "pelimo";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before a
    // test reads the file.
    std::ofstream(exe_) << "old program";
    fixtures_ = FIXTURES_DIR;
    served_.files["http://u/package"] = read_text(fixtures_ / "package.bin");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Call serve_manifest before this, as the tests do: fetch is set from served_ here, and later
  // changes to the map may not reach the updater.
  std::unique_ptr<SelfUpdater> make(const std::string& running, const std::string& key_file = "release.pub") {
    HttpSelfUpdaterConfig c;
    c.manifest_url = "http://u/stable/latest.json";
    c.public_key = read_text(fixtures_ / key_file);
    c.current_version = running;
    c.executable = exe_;
    c.fetch = served_;
    auto u = make_http_self_updater(std::move(c));
    EXPECT_TRUE(u.ok());
    // EXPECT_TRUE doesn't stop the test, so a failed build returns null here instead of moving out
    // of a result that holds an error.
    return u ? std::move(*u) : nullptr;
  }

  // Writes the manifest for the one platform these tests use and replaces an earlier one, so a
  // test can serve several versions in turn. The package URL stays the same; just the version and
  // the signature vary.
  void serve_manifest(const std::string& version, const std::string& sig_file) {
    json::Value m = {{"version", version},
                     {"platforms", {{"linux-x86_64", {{"url", "http://u/package"}, {"signature", read_text(fixtures_ / sig_file)}}}}}};
    served_.files["http://u/stable/latest.json"] = m.dump();
  }

  std::filesystem::path dir_, exe_, fixtures_;
  Served served_;
};

TEST_F(HttpSelfUpdaterTest, NewerVersionIsDownloadedVerifiedAndInstalled) {
  serve_manifest("9.9.9", "package.bin.minisig");
  auto u = make("0.2.24");
  auto offer = u->check();
  // Two separate questions: ok() says that the check worked, has_value() that it found a newer
  // version.
  ASSERT_TRUE(offer.ok() && offer->has_value());
  EXPECT_EQ((*offer)->version, "9.9.9");
  EXPECT_EQ((*offer)->current_version, "0.2.24");
  auto package = u->download(**offer);
  ASSERT_TRUE(package.ok()) << package.error().chain();
  ASSERT_TRUE(u->install(*package).ok());
  EXPECT_EQ(read_text(exe_), read_text(fixtures_ / "package.bin"));
  // Compares the whole mode, 0755: the new program must be executable for all, and writable for
  // its owner alone.
  EXPECT_TRUE(std::filesystem::status(exe_).permissions() == (std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                              std::filesystem::perms::others_exec));
  // No "pelimo.new" may be left beside the program after a successful install.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pelimo.new"));
}

TEST_F(HttpSelfUpdaterTest, SameOrOlderVersionIsNoUpdate) {
  serve_manifest("0.2.24", "package.bin.minisig");
  EXPECT_FALSE(make("0.2.24")->check()->has_value());
  // Versions compare by number: 3 is below 24, so this is older. Compared as text, "0.2.3" would
  // sort after "0.2.24" and be offered.
  serve_manifest("0.2.3", "package.bin.minisig");
  EXPECT_FALSE(make("0.2.24")->check()->has_value());
}

TEST_F(HttpSelfUpdaterTest, UnverifiedPackageNeverReachesTheDisk) {
  serve_manifest("9.9.9", "package.bin.other.minisig");
  auto u = make("0.2.24");
  auto offer = u->check();
  // The check still makes an offer, since the signature is judged against the package in download.
  // That is the step which must fail, leaving the old program as it was.
  ASSERT_TRUE(offer.ok() && offer->has_value());
  EXPECT_FALSE(u->download(**offer).ok());
  EXPECT_EQ(read_text(exe_), "old program");
}

TEST_F(HttpSelfUpdaterTest, NoKeyNoUpdater) {
  HttpSelfUpdaterConfig c;
  // The key is refused when the updater is built, before a URL or a fetch function is needed.
  c.public_key = "";
  EXPECT_FALSE(make_http_self_updater(c).ok());
}

}  // namespace
}  // namespace pelimo::update
