// A live meeting end to end on the desktop rig: the real program signed in at
// the stand-in, recorded speech on a PulseAudio pipe source as the
// microphone and a tone on the null sink as the other side, driven through
// its own pages' commands.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "mcp/run_program.h"
#include "platform/pulse/pipe_source.h"
#include "support/files.h"
#include "support/rig_sign_in.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::execute;
using testing::http_request;
using testing::webdriver_value;

// Plays 90 seconds of speech and tone into a running meeting, then follows the result from the
// page's answers to the service's session, the files on disk and the MCP listing. Sound devices,
// sign-in and settings are prepared before the WebDriver session starts the program. From then on
// invoke() carries each command through the page, and its answer or error comes back as plain
// JSON. The checks depend on their order: some refusals hold only while the meeting records, and
// the later ones only after notes_stop.
constexpr const char* kSpeechFolder = "/usr/share/pocketsphinx/test/data/librivox/";
constexpr const char* kSentences[] = {
    "sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
    "sense_and_sensibility_01_austen_64kb-0890.wav", "sense_and_sensibility_01_austen_64kb-0920.wav",
    "sense_and_sensibility_01_austen_64kb-0930.wav"};
constexpr std::size_t kSeconds = 90;

// Calls one command through the page's bridge; answers {answer} or {error}.
json::Value invoke(const std::string& session, const std::string& name, const json::Value& args) {
  // The last argument is the callback that WebDriver adds to an asynchronous script. Dumping the
  // name gives a quoted JavaScript string, and the arguments become an object literal. A rejected
  // command calls done as well, so its error returns as a value instead of running into the script
  // timeout; undefined becomes null because JSON would drop the key.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "window.__PELIMO__.core.invoke(" +
      json::Value(name).dump() + ", " + args.dump() +
      ").then((r) => done({ answer: r === undefined ? null : r }), (e) => done({ error: e }));";
  return webdriver_value(execute(session, script, true));
}

// Plays s16le mono 16 kHz bytes on the default sink (the null sink) through pacat.
struct SinkPlayer {
  pid_t pid = -1;
  explicit SinkPlayer(const fs::path& raw) {
    pid = ::fork();
    // In the child, execlp returns only on failure. _exit then ends the copy at once, without
    // running the test program's exit handlers or destructors.
    if (pid == 0) {
      ::execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1", raw.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SinkPlayer() {
    // After a failed fork pid is -1, and kill(-1) would signal every process the user may signal.
    // Waiting after the signal reaps the child, so no zombie stays behind.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The other side: a 440 Hz tone for 2 s, then 2 s of silence, over and over.
std::string tone_bursts(std::size_t seconds) {
  std::string out;
  for (std::size_t i = 0; i < seconds * 16'000; ++i) {
    // 32,000 samples are 2 s: sample 31,999 still belongs to the tone, 32,000 starts the silence
    // and 64,000 the next tone. A burst holds 880 full waves, so it starts and ends near zero
    // without a click.
    const bool on = (i / 32'000) % 2 == 0;
    const auto v =
        static_cast<std::int16_t>(on ? 6'000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16'000) : 0);
    // s16le wants the low byte first. The unsigned cast keeps the bit pattern of negative values:
    // -2 becomes 0xfffe and is written as fe, ff.
    out += static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
    out += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  return out;
}

TEST(LiveNotes, AMeetingIsRecordedTranscribedStoredCountedAndFoundByMcp) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop.sh";
  ASSERT_TRUE(testing::sound_server_running()) << "no sound server: run inside scripts/with-desktop.sh";

  testing::RigSignIn signed_in(PELIMO_STANDIN, "notes-e2e@example.org");
  ASSERT_EQ(signed_in.problem(), "");
  testing::StandinProcess& standin = signed_in.standin();

  std::string sentences;
  for (const char* name : kSentences)
    sentences += testing::recording_samples(std::string(kSpeechFolder) + name, 16000, 1);
  // At least 20 s of sound (640,000 bytes). The check also protects the loop below, which would
  // never end if sentences were empty.
  ASSERT_GT(sentences.size(), 16'000u * 2 * 20) << "sox could not read the recordings";
  std::string speech;
  while (speech.size() < kSeconds * 32'000) speech += sentences.substr(0, kSeconds * 32'000 - speech.size());
  testing::TempDir scratch;
  // Ten seconds longer than the speech, so the other side does not fall silent before the
  // microphone is done.
  testing::write_text(scratch / "tone.raw", tone_bursts(kSeconds + 10));

  testing::PipeSource mic("pelimo_notes_e2e_mic", "NotesE2EMic", 16000, 1);
  ASSERT_TRUE(mic.loaded());

  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const fs::path config = driver.home() / ".config" / "app.pelimo.desktop";
  fs::create_directories(config);
  settings::Settings s;
  s.onboarded = true;
  // Has to match the name given to the pipe source above, or the meeting would not record the
  // prepared speech.
  s.mic = "NotesE2EMic";
  s.vocabulary = {"Marianne"};
  // Saved before new_session starts the program, in the home folder the driver gives it.
  ASSERT_TRUE(settings::Store(config).save_settings(s).ok());

  const std::string at = driver.new_session(PELIMO_BIN);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  // invoke() blocks until the command settles, and stopping a meeting includes transcribing and
  // writing, so scripts may take up to 90 s.
  ASSERT_EQ(http_request("POST", at + "/timeouts", R"({"script": 90000})").status, 200);

  const json::Value started = invoke(at, "notes_start", {{"kind", "meeting"}});
  ASSERT_TRUE(started.contains("answer")) << started.dump();
  EXPECT_EQ(started["answer"]["channels"], 2);
  EXPECT_EQ(started["answer"]["kind"], "meeting");
  const std::uint64_t id = started["answer"]["id"].get<std::uint64_t>();
  // The meeting is still recording here, which is the reason for this refusal and the two that
  // follow.
  EXPECT_EQ(invoke(at, "notes_start", {{"kind", "meeting"}})["error"], "You're already taking notes.");
  EXPECT_EQ(invoke(at, "install_update", json::Value::object())["error"],
            "Stop taking notes before you update Pelimo.");
  EXPECT_EQ(invoke(at, "workspace_select", {{"id", 0}})["error"], "Stop your meeting before switching workspaces.");
  // The note's file exists from the start under a provisional title; this has to be read before
  // notes_stop, which replaces the title.
  EXPECT_EQ(json::parse(testing::read_text(config / "notes" / (std::to_string(id) + ".json"))).value()["title"],
            "Meeting in progress");

  {
    // Starts before the speech, and the end of this block stops the player. At 32,000 bytes per
    // second the 2,880,000 bytes of speech take 90 s.
    SinkPlayer other_side(scratch / "tone.raw");
    ASSERT_TRUE(mic.write_paced(speech, 2, 32'000, 100ms, testing::PipeSource::WhenFull::Wait));
  }
  // The speech took 90 s to play; the recording runs until its own clock says so too.
  json::Value status;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    status = invoke(at, "notes_status", json::Value::object());
    // Without an object there is no elapsed time to read, so the loop ends and the assertion below
    // shows the answer.
    if (!status["answer"].is_object() || status["answer"]["elapsed"].get<int>() >= 90) break;
  }
  ASSERT_TRUE(status["answer"].is_object()) << status.dump();
  EXPECT_GE(status["answer"]["elapsed"].get<int>(), 90);
  EXPECT_FALSE(status["answer"]["lines"].empty()) << "the first minute was transcribed while recording";

  const json::Value stopped =
      invoke(at, "notes_stop",
             {{"template", {{"id", "general"}, {"name", "General"}, {"prompt", "Summarise."}}},
              {"context", {{"attendees", json::Value::array()}, {"typed", ""}, {"event", nullptr}}}});
  ASSERT_TRUE(stopped.contains("answer")) << stopped.dump();
  const json::Value& note = stopped["answer"];
  EXPECT_EQ(note["id"], id);
  EXPECT_EQ(note["kind"], "meeting");
  // The stand-in's writer titles a meeting "Meeting" and heads its notes with the template's name.
  EXPECT_EQ(note["title"], "Meeting");
  EXPECT_TRUE(note["notes"].get<std::string>().starts_with("## Summary\n\nGeneral\n\n## Transcript\n\n[00:"))
      << note["notes"].dump();
  EXPECT_EQ(note["template"]["name"], "General");
  EXPECT_GE(note["seconds"].get<int>(), 90);
  EXPECT_TRUE(note["permit"].is_string());
  // One line from each speaker is enough; their number and order depend on how the sound was cut.
  bool me = false, them = false;
  for (const auto& line : note["lines"]) {
    me = me || line["who"] == "me";
    them = them || line["who"] == "them";
  }
  EXPECT_TRUE(me && them) << note["lines"].dump();
  // The written note can be questioned and shared through the pages' bridge; hosting is off.
  EXPECT_EQ(invoke(at, "notes_ask", {{"id", id}, {"question", " Who spoke? "}})["answer"]["q"], "Who spoke?");
  const json::Value shared = invoke(at, "notes_share", {{"id", id}, {"transcript", false}});
  ASSERT_TRUE(shared["answer"].is_string()) << shared.dump();
  // What follows the # is the fragment of the address, which a browser does not send to the
  // server.
  EXPECT_NE(shared["answer"].get<std::string>().find("/s/#"), std::string::npos) << shared.dump();
  EXPECT_EQ(invoke(at, "hosting_status", json::Value::object())["answer"]["status"], "none");
  EXPECT_EQ(invoke(at, "hosting_action", {{"action", "Start"}})["error"], "Unknown hosting action.");
  EXPECT_EQ(invoke(at, "notes_stop", {{"template", nullptr}})["error"], "Nothing is recording.");
  EXPECT_EQ(invoke(at, "notes_status", json::Value::object())["answer"], nullptr);
  // The same command was refused for the meeting earlier; a different error now shows that the
  // recording no longer blocks it.
  EXPECT_EQ(invoke(at, "install_update", json::Value::object())["error"], "No update is ready yet.");

  // The service saw both channels of two chunks and finished the session.
  const json::Value sessions = standin.get("/__control/notes");
  ASSERT_EQ(sessions.size(), 1u);
  // The vocabulary from the settings has to arrive as key terms when the session is opened.
  const json::Value& keyterms = sessions[0]["opened"]["keyterms"];
  EXPECT_NE(std::find(keyterms.begin(), keyterms.end(), json::Value("Marianne")), keyterms.end()) << keyterms.dump();
  EXPECT_EQ(sessions[0]["finished"], true);
  // A set, because uploads may arrive in any order and a repeated one makes no difference. What
  // counts is that chunks 0 and 1 each came for channels 0 and 1.
  std::set<std::pair<int, int>> uploaded;
  for (const auto& u : sessions[0]["uploads"]) uploaded.emplace(u["chunk"].get<int>(), u["channel"].get<int>());
  EXPECT_EQ(uploaded, (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  standin.expect_no_refusals();

  // On disk, counted, and found by the MCP mode.
  const auto stored = json::parse(testing::read_text(config / "notes" / (std::to_string(id) + ".json")));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)["lines"], note["lines"]);
  const auto usage = json::parse(testing::read_text(config / "usage.json"));
  ASSERT_TRUE(usage.ok());
  // Usage is filed under the local date, so the key comes from the system clock's local day and
  // not from UTC.
  const std::string today = SystemClock::instance().local_date();
  EXPECT_GE((*usage)["daily"][today]["meeting_seconds"].get<double>(), 90.0);

  testing::write_text(scratch / "in",
                      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
                      "\n");
  // Starts the program a second time while the desktop session is still open. The shared HOME
  // makes it read the same notes folder.
  const auto mcp = testing::run_program(PELIMO_BIN, {"--mcp"}, {"HOME=" + driver.home().string()}, scratch.path(),
                                        scratch / "in", scratch.path(), false, 20);
  ASSERT_TRUE(mcp.exited);
  // Takes the first line of output as the reply; without a newline find gives npos and the whole
  // output is parsed.
  const auto listed = json::parse(mcp.out.substr(0, mcp.out.find('\n')));
  ASSERT_TRUE(listed.ok()) << mcp.out;
  const auto& meetings = (*listed)["result"]["structuredContent"]["meetings"];
  ASSERT_EQ(meetings.size(), 1u) << mcp.out;
  // The listing gives the id as a string, while the note itself holds a number.
  EXPECT_EQ(meetings[0]["id"], std::to_string(id));
}

}  // namespace
}  // namespace pelimo
