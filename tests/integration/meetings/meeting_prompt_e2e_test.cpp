// A call application found through the real sound server: the real program
// (its pill events copied to a file) sees a recording client that names a
// call application's executable, shows the "detected" prompt in the pill,
// and accepting it opens the main window, which collects the meeting once and
// starts its notes. Run inside scripts/with-desktop.sh.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "platform/pulse/pipe_source.h"
#include "support/files.h"
#include "support/rig_sign_in.h"
#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::execute;
using testing::http_request;
using testing::webdriver_value;

// Calls one command through the page's bridge; answers {answer} or {error}.
json::Value invoke(const std::string& session, const std::string& name, const json::Value& args) {
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "window.__PELIMO__.core.invoke(" +
      json::Value(name).dump() + ", " + args.dump() +
      ").then((r) => done({ answer: r === undefined ? null : r }), (e) => done({ error: e }));";
  return webdriver_value(execute(session, script, true));
}

json::Value run_script(const std::string& session, const std::string& script) {
  return webdriver_value(execute(session, script));
}

// A recording client on `source` that calls itself `binary`, as a call
// application's process would; it ends with the test.
struct Recorder {
  pid_t pid = -1;
  Recorder(const std::string& source, const std::string& binary) {
    pid = ::fork();
    if (pid == 0) {
      const std::string device = "--device=" + source;
      const std::string property = "--property=application.process.binary=" + binary;
      ::execlp("parecord", "parecord", "--raw", device.c_str(), property.c_str(), "/dev/null",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Recorder() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The "pill" state objects the program sent, in order.
std::vector<json::Value> pill_states(const fs::path& config) {
  std::vector<json::Value> out;
  std::istringstream in(testing::read_text(config / "pill-events.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (auto v = json::parse(line); v.ok() && (*v)["event"] == "pill") out.push_back((*v)["payload"]);
  return out;
}

std::optional<json::Value> first_meeting(const fs::path& config) {
  for (const auto& s : pill_states(config))
    if (s["state"] == "meeting") return s;
  return std::nullopt;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

TEST(MeetingPrompt, ARecordingCallAppIsOfferedAndTakingItStartsNotes) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop.sh";
  ASSERT_TRUE(testing::sound_server_running()) << "no sound server: run inside scripts/with-desktop.sh";

  testing::RigSignIn signed_in(PELIMO_STANDIN, "meeting-e2e@example.org");
  ASSERT_EQ(signed_in.problem(), "");

  testing::PipeSource mic("pelimo_meeting_e2e_mic", "MeetingE2EMic", 16000, 1);
  ASSERT_TRUE(mic.loaded());

  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const fs::path config = driver.home() / ".config" / "app.pelimo.desktop";
  fs::create_directories(config);
  settings::Settings s;
  s.onboarded = true;
  s.mic = "MeetingE2EMic";
  ASSERT_TRUE(settings::Store(config).save_settings(s).ok());

  const std::string at = driver.new_session(PELIMO_PILL_RECORDING_APP);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  ASSERT_EQ(http_request("POST", at + "/timeouts", R"({"script": 30000})").status, 200);
  // The consent sheet was accepted before, so taking a meeting starts notes at once.
  run_script(at,
             "localStorage.setItem('consent-ack', '1');"
             "window.__tookMeeting = 0;"
             "window.__PELIMO__.event.listen('meeting-take', () => { window.__tookMeeting += 1; });");

  Recorder zoom("pelimo_meeting_e2e_mic", "zoom");
  ASSERT_TRUE(eventually([&] { return first_meeting(config).has_value(); }, 10s))
      << "no prompt; log:\n"
      << testing::read_text(config / "pelimo.log");
  const json::Value prompt = *first_meeting(config);
  EXPECT_EQ(prompt["kind"], "detected");
  EXPECT_EQ(prompt["app"], "Zoom");
  EXPECT_EQ(prompt["title"], nullptr);
  ASSERT_TRUE(prompt["id"].is_number_unsigned());
  const std::string log = testing::read_text(config / "pelimo.log");
  EXPECT_NE(log.find("mic: zoom started recording (Zoom)"), std::string::npos) << log;
  EXPECT_NE(log.find("meeting detected: Zoom"), std::string::npos) << log;

  // For looking at: the pill once its prompt has opened out (it grows from a dot).
  if (const char* shots = std::getenv("PELIMO_SCREENSHOTS")) {
    std::this_thread::sleep_for(1s);
    (void)std::system(("import -window root '" + std::string(shots) + "/meeting-prompt.png'").c_str());
  }

  // "Take notes" in the pill sends this; the main window hears of it, collects
  // the meeting once and starts meeting notes on its Notes page.
  EXPECT_EQ(invoke(at, "meeting_take", {{"id", prompt["id"]}})["answer"], nullptr);
  EXPECT_TRUE(eventually([&] { return run_script(at, "return window.__tookMeeting;") == 1; }, 5s));
  json::Value live;
  EXPECT_TRUE(eventually(
      [&] {
        live = invoke(at, "notes_status", json::Value::object());
        return live["answer"].is_object();
      },
      10s))
      << live.dump() << "\nlog:\n"
      << testing::read_text(config / "pelimo.log");
  EXPECT_EQ(live["answer"]["kind"], "meeting");
  EXPECT_TRUE(eventually(
      [&] { return run_script(at, "return !document.getElementById('notes-live').hidden;") == true; }, 5s));
  EXPECT_EQ(invoke(at, "meeting_pending", json::Value::object())["answer"], nullptr);  // collected by the page
  EXPECT_EQ(invoke(at, "meeting_take", {{"id", prompt["id"]}})["answer"], nullptr);  // already taken: nothing
  EXPECT_EQ(run_script(at, "return window.__tookMeeting;"), 1);

  // One prompt in all, taken without a "meeting-end"; while notes are recorded
  // (a few detection passes) nothing more is offered.
  json::Value status;
  EXPECT_TRUE(eventually(
      [&] {
        status = invoke(at, "notes_status", json::Value::object());
        return status["answer"].is_object() && status["answer"]["elapsed"].get<int>() >= 3;
      },
      10s))
      << status.dump() << "\nlog:\n"
      << testing::read_text(config / "pelimo.log");
  const auto states = pill_states(config);
  std::size_t meetings = 0;
  for (const auto& st : states) meetings += st["state"] == "meeting" || st["state"] == "meeting-end" ? 1 : 0;
  EXPECT_EQ(meetings, 1u) << json::Value(states).dump();
}

}  // namespace
}  // namespace pelimo
