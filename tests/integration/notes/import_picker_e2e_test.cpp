// The picker of an import in the real program on the desktop rig: asked for
// through the main window's page, it opens over the main window with its
// title, and closing it answers the command with null. With
// PELIMO_SCREENSHOTS set to a folder, the picker over the main window is
// saved there as import-picker.png for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "support/desktop_test.h"
#include "support/rig_sign_in.h"
#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::execute;
using testing::http_request;
using testing::sh;
using testing::webdriver_value;

json::Value run_script(const std::string& session, const std::string& script) {
  return webdriver_value(execute(session, script));
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The visible window with exactly this title, or "" (the first when there are several).
std::string window_named(const std::string& title) {
  std::istringstream found(sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
  std::string id;
  std::getline(found, id);
  return id;
}

// The window manager's frame aside: the window's X, Y, WIDTH and HEIGHT.
std::map<std::string, int> geometry(const std::string& window) {
  std::map<std::string, int> out;
  std::istringstream lines(sh("xdotool getwindowgeometry --shell " + window));
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  return out;
}

// The window this one is transient for, as a decimal id ("" when none).
std::string transient_for(const std::string& window) {
  const std::string prop = sh("xprop -id " + window + " WM_TRANSIENT_FOR 2>/dev/null");
  const auto hash = prop.find("# ");
  if (hash == std::string::npos) return "";
  return std::to_string(std::strtoul(prop.c_str() + hash + 2, nullptr, 16));
}

TEST(ImportPicker, OpensOverTheMainWindowAndClosingItAnswersNull) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop.sh";

  testing::RigSignIn signed_in(PELIMO_STANDIN, "import-picker@example.org");
  ASSERT_EQ(signed_in.problem(), "");

  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const fs::path config = driver.home() / ".config" / "app.pelimo.desktop";
  fs::create_directories(config);
  settings::Settings s;
  s.onboarded = true;
  ASSERT_TRUE(settings::Store(config).save_settings(s).ok());

  const std::string at = driver.new_session(PELIMO_BIN);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);

  // The command waits on the picker, so the page keeps its answer for later.
  run_script(at,
             "window.__picked = undefined;"
             "window.__PELIMO__.core.invoke('notes_import', { template: null }).then("
             "  (r) => { window.__picked = { answer: r === undefined ? null : r }; },"
             "  (e) => { window.__picked = { error: e }; });"
             "return true;");
  std::string picker;
  ASSERT_TRUE(eventually([&] { return !(picker = window_named("Upload a recording")).empty(); }, 15s, 100ms))
      << "no picker titled \"Upload a recording\"";

  const std::string parent = transient_for(picker);
  ASSERT_FALSE(parent.empty()) << "the picker is not attached to a window";
  EXPECT_EQ(trimmed(sh("xdotool getwindowname " + parent)), "Pelimo");
  auto main = geometry(parent);
  EXPECT_EQ(main["WIDTH"], 940);
  EXPECT_EQ(main["HEIGHT"], 660);

  if (const char* shots = std::getenv("PELIMO_SCREENSHOTS")) {
    // Once the dialog has drawn its folder view: the main window and the
    // picker together, with room for the window manager's frames.
    std::this_thread::sleep_for(1s);
    auto dialog = geometry(picker);
    constexpr int FRAME = 48;
    const int left = std::max(0, std::min(main["X"], dialog["X"]) - FRAME);
    const int top = std::max(0, std::min(main["Y"], dialog["Y"]) - FRAME);
    const int right = std::max(main["X"] + main["WIDTH"], dialog["X"] + dialog["WIDTH"]) + FRAME;
    const int bottom = std::max(main["Y"] + main["HEIGHT"], dialog["Y"] + dialog["HEIGHT"]) + FRAME;
    const std::string crop = std::to_string(right - left) + "x" + std::to_string(bottom - top) + "+" +
                             std::to_string(left) + "+" + std::to_string(top);
    (void)sh("import -window root -crop " + crop + " +repage '" + std::string(shots) + "/import-picker.png'");
  }

  // Escape closes the picker as a cancel: the command answers null.
  ASSERT_TRUE(eventually(
      [&] {
        sh("xdotool windowactivate --sync " + picker + " key Escape 2>/dev/null");
        return run_script(at, "return window.__picked !== undefined;") == true;
      },
      10s, 200ms));
  EXPECT_EQ(run_script(at, "return window.__picked;"), json::Value({{"answer", nullptr}}));
  EXPECT_TRUE(window_named("Upload a recording").empty());
}

}  // namespace
}  // namespace pelimo
