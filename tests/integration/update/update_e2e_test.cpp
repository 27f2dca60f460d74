// An update end to end: the installed program finds a newer release at the
// stand-in, downloads and verifies it, stages it, and on `install_update`
// replaces itself and starts again as the new version.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "pelimo/build_config.h"
#include "platform/secret/libsecret_keychain.h"
#include "standin_process.h"
#include "support/desktop_test.h"
#include "util/json.h"
#include "webdriver.h"
#include "x_clients.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::execute;
using testing::http_request;
using testing::webdriver_value;

using testing::read_text;

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of a program without its debugging sections, which only make it big.
void stripped_copy(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(run("objcopy --strip-debug '" + from.string() + "' '" + to.string() + "'"), 0) << from;
}

struct TempFolder {
  fs::path dir;
  TempFolder() {
    char tmpl[] = "/tmp/pelimo-update-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Waits for `needle` in the file; answers the file's last text.
std::string wait_for_text(const fs::path& file, const std::string& needle, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string text;
  do {
    text = read_text(file);
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return text;
}

// Once the update is staged (its event, or the state when it came earlier),
// asks for the install. A successful install replaces the process, so its
// answer never comes: the script reports "sent" after a while instead.
constexpr const char* kInstallWhenReady = R"JS(
  const done = arguments[arguments.length - 1];
  const api = window.__PELIMO__;
  let asked = false;
  const install = (version) => {
    if (asked) return;
    asked = true;
    api.core.invoke('install_update', {}).then((r) => done({ version, answer: r }), (e) => done({ version, error: e }));
    setTimeout(() => done({ version, sent: true }), 3000);
  };
  api.event.listen('update-ready', (e) => install(e.payload))
    .then(() => api.core.invoke('get_state', {}))
    .then((s) => { if (s.updateReady) install(s.updateReady); }, (e) => done({ error: e }));
)JS";

// The older build installed in a temporary folder and the newer one as a
// package signed with the test key, offered by the stand-in's manifest.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!updates_.starts_with(api_ + "/")) GTEST_SKIP() << "the update origin is not on the stand-in's address";
    standin_ = testing::StandinProcess::on_api_port(PELIMO_STANDIN);
    fs::create_directories(installed_.parent_path());
    stripped_copy(PELIMO_OLD_BIN, installed_);
    stripped_copy(PELIMO_NEW_BIN, package_);
    ASSERT_EQ(run(std::string(PELIMO_MINISIGN) + " -S -s '" PELIMO_TEST_KEY "' -m '" + package_.string() +
                  "' -t 'Pelimo " PELIMO_NEW_VERSION " linux-x86_64' >/dev/null"),
              0);
  }

  // Offers the package as it is on disk now.
  void serve() {
    const std::string signature = read_text(package_.string() + ".minisig");
    const std::string package_path = updates_.substr(api_.size()) + "/pelimo-" PELIMO_NEW_VERSION;
    standin_->rule({{"path", updates_.substr(api_.size()) + "/stable/latest.json"},
                    {"json",
                     {{"version", PELIMO_NEW_VERSION},
                      {"notes", "A test release."},
                      {"pub_date", "2026-12-17T00:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", api_ + package_path}, {"signature", signature}}}}}}}});
    standin_->rule({{"path", package_path}, {"file", package_.string()}});
  }

  const std::string api_ = build::API_ORIGIN;
  const std::string updates_ = build::UPDATE_ORIGIN;
  std::unique_ptr<testing::StandinProcess> standin_;
  TempFolder work_;
  const fs::path installed_ = work_.dir / "opt" / "pelimo";
  const fs::path package_ = work_.dir / ("pelimo-" PELIMO_NEW_VERSION);
};

TEST_F(Update, ANewerSignedReleaseIsStagedInstalledOnRequestAndStartsInPlaceOfTheOld) {
  serve();
  const std::string package_bytes = read_text(package_);
  ASSERT_FALSE(package_bytes.empty());

  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const std::string at = driver.new_session(installed_.string());
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  // The first check runs 15 s after the start.
  ASSERT_EQ(http_request("POST", at + "/timeouts", R"({"script": 60000})").status, 200);

  auto ran = execute(at, kInstallWhenReady, true);
  // The page may vanish with the old process before the script reports back.
  if (ran.status == 200) {
    const json::Value got = webdriver_value(ran);
    EXPECT_EQ(got.value("version", ""), PELIMO_NEW_VERSION) << got.dump();
    EXPECT_TRUE(got.value("sent", false)) << "the install answered instead of restarting: " << got.dump();
  }

  const fs::path log = driver.home() / ".config/app.pelimo.desktop/pelimo.log";
  const std::string text = wait_for_text(log, "Pelimo " PELIMO_NEW_VERSION " started", 30s);
  EXPECT_NE(text.find("update " PELIMO_NEW_VERSION " available"), std::string::npos) << text;
  EXPECT_NE(text.find("installing update " PELIMO_NEW_VERSION), std::string::npos) << text;
  ASSERT_NE(text.find("Pelimo " PELIMO_NEW_VERSION " started"), std::string::npos) << text;
  // The old version started once, before the new one.
  EXPECT_LT(text.find("Pelimo " PELIMO_OLD_VERSION " started"), text.find("Pelimo " PELIMO_NEW_VERSION " started"))
      << text;
  EXPECT_TRUE(read_text(installed_) == package_bytes) << "the installed program is not the package";
  EXPECT_FALSE(fs::exists(installed_.string() + ".new"));
}

// Whether `pid` shows a window labelled "main" within `limit`.
bool shows_main(pid_t pid, std::chrono::milliseconds limit) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool found = false;
  do {
    found = xclients::find_client(d, pid, "main") != 0;
    if (!found) std::this_thread::sleep_for(50ms);
  } while (!found && std::chrono::steady_clock::now() < end);
  XCloseDisplay(d);
  return found;
}

// Started at login (signed in, onboarded): the update found by the first
// check is installed at once, and the program starts again as it was
// started, so it still counts as started at login and shows no main window.
TEST_F(Update, AtLoginTheUpdateIsInstalledAtOnceAndTheProgramRestartsWithItsArguments) {
  serve();
  TempFolder home;
  const fs::path config = home.dir / ".config" / "app.pelimo.desktop";
  fs::create_directories(config);
  settings::Settings s;
  s.onboarded = true;
  ASSERT_TRUE(settings::Store(config).save_settings(s).ok());
  platform::LibsecretKeychain keychain;
  ASSERT_TRUE(keychain.store("Pelimo", "session", "update-test").ok());

  const pid_t pid = testing::spawn({installed_.string(), "--background"}, {"HOME=" + home.dir.string()});
  ASSERT_GT(pid, 0);
  const fs::path log = config / "pelimo.log";
  // The first check runs 15 s after the start.
  const std::string text = wait_for_text(log, "Pelimo " PELIMO_NEW_VERSION " started", 60s);
  EXPECT_NE(text.find("update " PELIMO_NEW_VERSION " available (running " PELIMO_OLD_VERSION "), downloading"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("installing update " PELIMO_NEW_VERSION " at login"), std::string::npos) << text;
  ASSERT_NE(text.find("Pelimo " PELIMO_NEW_VERSION " started"), std::string::npos) << text;
  EXPECT_FALSE(shows_main(pid, 3s)) << "the restarted program showed its main window as if started by hand";
  EXPECT_TRUE(read_text(installed_) == read_text(package_)) << "the installed program is not the package";
  testing::kill_and_reap(pid);
  (void)keychain.erase("Pelimo", "session");
}

TEST_F(Update, APackageChangedAfterSigningIsRefusedAndNothingIsStagedOrInstalled) {
  { std::ofstream(package_, std::ios::app) << '\n'; }
  serve();
  const std::string before = read_text(installed_);

  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const std::string at = driver.new_session(installed_.string());
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);

  const fs::path log = driver.home() / ".config/app.pelimo.desktop/pelimo.log";
  const std::string text = wait_for_text(log, "update check failed", 40s);
  EXPECT_NE(text.find("update check failed: The update's signature doesn't match the download."), std::string::npos)
      << text;
  EXPECT_EQ(text.find("installing update"), std::string::npos) << text;
  const auto state = webdriver_value(execute(at, R"JS(
    const done = arguments[arguments.length - 1];
    window.__PELIMO__.core.invoke('get_state', {}).then((s) => done(s.updateReady), (e) => done({ error: e }));
  )JS", true));
  EXPECT_TRUE(state.is_null()) << state.dump();
  EXPECT_TRUE(read_text(installed_) == before) << "the installed program changed";
}

}  // namespace
}  // namespace pelimo
