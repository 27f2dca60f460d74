// Drives the real program through WebKitWebDriver: a page of the program
// calls a command, gets its answer, a failure as a plain sentence, and an
// event sent to its window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/desktop_test.h"
#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::execute;
using testing::http_request;
using testing::webdriver_value;

TEST(WebDriver, APageOfTheProgramCallsACommandAndReceivesAnEvent) {
  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";

  const std::string at = driver.new_session(PELIMO_E2E_BIN);
  ASSERT_FALSE(at.empty());

  auto nav = http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump());
  ASSERT_EQ(nav.status, 200) << nav.body;

  // The listener is in place before e2e_ping is sent, so the event can't be missed. Reply and
  // event may come in either order, so finish() reports only when all three results are there. If
  // e2e_fail wrongly succeeds, 'resolved' is recorded, and the comparison below fails instead of
  // the script hanging.
  const std::string script = R"JS(
    const done = arguments[arguments.length - 1];
    const api = window.__PELIMO__;
    const got = {};
    const finish = () => { if ('reply' in got && 'event' in got && 'failure' in got) done(got); };
    api.event.listen('e2e-pong', (e) => { got.event = e.payload; finish(); })
      .then(() => api.core.invoke('e2e_ping', { n: 7, s: 'hé' }))
      .then((r) => { got.reply = r; return api.core.invoke('e2e_fail', {}); })
      .then(() => { got.failure = 'resolved'; finish(); },
            (err) => { got.failure = { type: typeof err, text: err }; finish(); });
  )JS";
  // The true goes with scripts that answer through the callback in their last argument; run_script
  // leaves it out, as its scripts return their value directly.
  auto ran = execute(at, script, true);
  ASSERT_EQ(ran.status, 200) << ran.body;
  json::Value got = webdriver_value(ran);
  EXPECT_EQ(got["reply"], json::Value::parse(R"({"pong":{"n":7,"s":"hé"}})"));
  EXPECT_EQ(got["event"], json::Value::parse(R"({"n":7,"s":"hé"})"));
  // The rejection must carry a bare string: an Error object would give "object" as its type.
  EXPECT_EQ(got["failure"], json::Value::parse(R"({"type":"string","text":"Nothing to see here."})"));

  // A command of the program's own dispatcher answers too.
  const std::string state_script = R"JS(
    const done = arguments[arguments.length - 1];
    window.__PELIMO__.core.invoke('get_state', {}).then((s) => done({ version: s.version }), (e) => done({ error: e }));
  )JS";
  auto state = execute(at, state_script, true);
  ASSERT_EQ(state.status, 200) << state.body;
  // A rejected call yields an object with "error" in place of "version", so a mismatch here prints
  // the reason.
  EXPECT_EQ(webdriver_value(state), json::Value::parse(R"({"version":"0.2.24"})"));

  http_request("DELETE", at);
}

json::Value run_script(const std::string& at, const std::string& script) {
  auto ran = execute(at, script);
  // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
  // that returns one.
  EXPECT_EQ(ran.status, 200) << ran.body;
  return webdriver_value(ran);
}

// Whether a file under `dir` holds `text`, as UTF-8 or as the UTF-16 that
// WebKit's storage database keeps its values in.
bool stored_under(const fs::path& dir, const std::string& text) {
  std::string utf16;
  // A zero after each byte gives little-endian UTF-16 for ASCII text only: "ok" becomes o, 0, k,
  // 0. Keep the searched text ASCII.
  for (char c : text) utf16 += std::string{c, '\0'};
  std::error_code ec;
  // The error code keeps a folder that doesn't exist yet, or one that changes during the walk,
  // from throwing. The walk then ends and the answer is false, so callers poll.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string bytes = testing::read_text(it->path());
    if (bytes.find(text) != std::string::npos || bytes.find(utf16) != std::string::npos) return true;
  }
  return false;
}

// True once no instance holds the configuration folder's lock.
bool instance_gone(const fs::path& home) {
  const fs::path lock = home / ".config/app.pelimo.desktop/pelimo.lock";
  for (int i = 0; i < 200; ++i) {
    // Opened without O_CREAT, so the probe never makes the file itself; a lock file that can't be
    // opened counts as no instance.
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    // Doesn't block: a held lock fails at once and is tried again after 50 ms, 200 times, or about
    // 10 s in all. If the probe gets the lock, the close below gives it up again for the next
    // instance.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WebDriver, PageStorageSurvivesARestartUnderTheConfigurationFolder) {
  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready());
  std::string at = driver.new_session(PELIMO_E2E_BIN);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  run_script(at, "localStorage.setItem('kept', 'across restarts'); return true;");
  // Storage is written behind the page's back, a moment later.
  EXPECT_TRUE(testing::eventually(
      [&] { return stored_under(driver.home() / ".config/app.pelimo.desktop/webkit", "across restarts"); }, 10s, 50ms));
  http_request("DELETE", at);
  // Ending the session doesn't prove the process has exited. Without this wait the second start
  // could meet the first instance still holding the lock.
  ASSERT_TRUE(instance_gone(driver.home())) << "the program did not end with its session";
  EXPECT_TRUE(fs::exists(driver.home() / ".config/app.pelimo.desktop/webkit"));

  at = driver.new_session(PELIMO_E2E_BIN);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  // Local storage belongs to an origin, so both sessions open the same address. The first process
  // has let go of its lock by now, and this session never sets the value, so it has to come from
  // what was stored.
  EXPECT_EQ(run_script(at, "return localStorage.getItem('kept');"), "across restarts");
  http_request("DELETE", at);
}

}  // namespace
}  // namespace pelimo
