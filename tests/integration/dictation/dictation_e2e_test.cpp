// One dictation through the whole program on a real desktop: XTest holds
// the dictate shortcut, a recorded sentence plays through a PulseAudio pipe
// source, the shortcut is let go, and the stand-in service's transcript lands
// in the GTK test window; then the history, the usage, the pill's events, the
// log and what the service received are checked.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "dictation_rig.h"

namespace pelimo {
namespace {

using namespace dictation_rig;

constexpr const char* kHeard = "he was not an ill disposed young man";
constexpr const char* kFormatted = "He was not an ill disposed young man.";

// The first log line that starts with `prefix` after the time stamp, without it.
std::string log_line(const std::string& log, const std::string& prefix) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" UTC  ");
    if (at != std::string::npos && line.compare(at + 6, prefix.size(), prefix) == 0) return line.substr(at + 6);
  }
  return "";
}

// The "pill" events' state objects, in the order sent.
std::vector<json::Value> pill_states(const std::vector<json::Value>& events) {
  std::vector<json::Value> out;
  for (const auto& e : events)
    if (e["event"] == "pill") out.push_back(e["payload"]);
  return out;
}

TEST(DictationOnDesktop, HeldShortcutRecordsTheSentenceAndReleasingItPastesTheTranscriptAndRecordsIt) {
  Rig rig(PELIMO_PILL_RECORDING_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  const std::string started = rig.start();
  PELIMO_NEEDS_DESKTOP_PART(!started.starts_with("no "), started);
  ASSERT_EQ(started, "");
  rig.script_listen(json::Value::parse(R"({"on_audio":[{"type":"transcript","text":"he was not","final":false,"flushed":false}],
      "on_flush":[{"type":"transcript","text":"he was not an ill disposed young man","final":true,"flushed":true},
                  {"type":"summary","cost":1500,"balance":4250000,"turn":"dictation-e2e-1",
                   "formatted":"He was not an ill disposed young man."}]})"));

  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  ASSERT_EQ(testing::keys("keyup Alt_L keyup Control_L"), "");

  TestWindow& window = rig.window();
  ASSERT_TRUE(eventually([&] { return window.text() == kFormatted; }, 20s)) << "window text: " << window.text()
                                                                            << "\nlog:\n" << rig.log();
  EXPECT_TRUE(window.has_line("key v 100")) << "pasted with Control+V";
  ASSERT_TRUE(eventually([&] { return rig.log().find("inserted 8 words (paste ok)") != std::string::npos; }, 10s))
      << rig.log();

  // The log: the shortcut, the microphone and its target, the transcript and the stage timings.
  const std::string log = rig.log();
  EXPECT_NE(log_line(log, "shortcut: Start { mode: Dictate, locked: false }"), "") << log;
  EXPECT_NE(log_line(log, "shortcut: Stop"), "") << log;
  const std::string recording = log_line(log, "recording: mic open at 48000 Hz, target app ");
  ASSERT_NE(recording, "") << log;
  const std::string label = recording.substr(recording.rfind("target app ") + 11);
  EXPECT_FALSE(label.empty());
  EXPECT_TRUE(log_line(log, "transcribed ").ends_with(" into 8 words, cost $0.0015, balance $4.25")) << log;
  const std::string timing = log_line(log, "timing: ");
  long ready = -1, formatted = -1, pasted = -1;
  ASSERT_EQ(std::sscanf(timing.c_str(), "timing: words ready %ld ms, formatted %ld ms, pasted %ld ms after release",
                        &ready, &formatted, &pasted),
            3)
      << timing;
  EXPECT_GE(ready, 0);
  EXPECT_GE(formatted, 0);
  EXPECT_GE(pasted, 30) << "the paste waits 30 ms before its keys";
  EXPECT_EQ(log.find("dictation failed"), std::string::npos) << log;

  // The history: one dictation, the delivered text and what was heard.
  auto history = json::parse(read_text(rig.config() / "history.json"));
  ASSERT_TRUE(history.ok()) << read_text(rig.config() / "history.json");
  ASSERT_EQ(history->size(), 1u) << history->dump();
  const json::Value& item = (*history)[0];
  EXPECT_EQ(item["text"], kFormatted);
  EXPECT_EQ(item["raw"], kHeard);
  EXPECT_EQ(item["kind"], "dictation");
  EXPECT_EQ(item["app"], label);
  EXPECT_EQ(item["words"], 8);
  EXPECT_DOUBLE_EQ(item["cost"].get<double>(), 0.0015);

  // The usage: one dictation of eight words and about three seconds, on one day.
  auto usage = json::parse(read_text(rig.config() / "usage.json"));
  ASSERT_TRUE(usage.ok()) << read_text(rig.config() / "usage.json");
  EXPECT_EQ((*usage)["dictations"], 1);
  EXPECT_EQ((*usage)["words"], 8);
  EXPECT_DOUBLE_EQ((*usage)["transcribe_cost"].get<double>(), 0.0015);
  EXPECT_NEAR((*usage)["audio_seconds"].get<double>(), 2.99, 0.3);
  ASSERT_EQ((*usage)["daily"].size(), 1u) << usage->dump();

  // The pill: listening from the start, the interim text, thinking on release, done last.
  const auto events = rig.pill_events();
  const auto states = pill_states(events);
  ASSERT_GE(states.size(), 4u) << json::Value(events).dump();
  EXPECT_EQ(states.front(), json::Value::parse(R"({"state":"listening","start":true,"text":"","mode":"dictate",
      "locked":false,"sounds":true,"private":false})"));
  // Listening while the keys were held, then thinking once, right before done.
  const auto thinking = json::Value::parse(R"({"state":"thinking","mode":"dictate"})");
  EXPECT_EQ(states[states.size() - 2], thinking) << json::Value(states).dump();
  const auto thought = states.end() - 2;
  EXPECT_TRUE(std::all_of(states.begin(), thought, [](const json::Value& v) { return v["state"] == "listening"; }))
      << json::Value(states).dump();
  EXPECT_EQ(states.back(), json::Value::parse(R"({"state":"done","words":8,"cost":0.0015,"sounds":true,
      "instruction":null,"milestone":null,"actions":["shorter","friendlier","formal"]})"));
  const auto interim = json::Value::parse(R"({"state":"listening","text":"he was not"})");
  EXPECT_NE(std::find(states.begin(), thought, interim), thought) << json::Value(states).dump();
  bool heard_level = false;
  for (const auto& e : events)
    if (e["event"] == "level") {
      EXPECT_TRUE(e["payload"].is_number() && e["payload"] >= 0 && e["payload"] <= 1) << e.dump();
      heard_level = heard_level || e["payload"] > 0;
    }
  EXPECT_TRUE(heard_level) << "no level above silence reached the pill";

  // The service: one streaming session, signed in, with the sentence at 16 kHz for this target.
  const json::Value sessions = rig.listen_sessions();
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  const json::Value& s = sessions[0];
  EXPECT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s["start"]["sampleRate"], 16000);
  EXPECT_EQ(s["start"]["format"]["app"], label);
  // The whole sentence: 48 kHz stereo in, 16 kHz mono out, two bytes a sample.
  EXPECT_EQ(s["audio_bytes"], rig.sentence_bytes() / 6) << s.dump();
  EXPECT_EQ(s["authorization"], "Bearer " + rig.session_token());
  // Nothing the program sent, REST or streaming, would the service refuse.
  rig.standin().expect_no_refusals();
}

// A real terminal (Debian's xterm as it comes, where Control+Shift+C is an
// interrupt too) running a program that an interrupt would end.
class Terminal {
 public:
  Terminal() {
    pid_ = testing::spawn({"/usr/bin/xterm", "-geometry", "60x5", "-e", "sh", "-c", "echo pickme; exec sleep 120"});
  }
  ~Terminal() { kill_and_reap(pid_); }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // In front, with the word on its first line selected; answers why not.
  std::string select_word() {
    std::string wid;
    const bool front = eventually(
        [&] {
          wid = sh("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null | head -1");
          wid.erase(wid.find_last_not_of('\n') + 1);
          if (wid.empty()) return false;
          sh("xdotool windowactivate " + wid + " 2>/dev/null");
          return sh("xdotool getactivewindow getwindowpid 2>/dev/null") == std::to_string(pid_) + "\n";
        },
        30s, 100ms);
    if (!front) return "the terminal never came to the front";
    const bool selected = eventually(
        [&] {
          sh("xdotool mousemove --window " + wid + " 15 8 click --repeat 2 --delay 80 1");
          return sh("xclip -selection primary -o 2>/dev/null") == "pickme";
        },
        // Tries further apart than xterm's multi-click time, so that two tries
        // never add up to a triple click; the word may also not be printed yet.
        15s, 600ms);
    return selected ? "" : "the word was never selected";
  }

 private:
  pid_t pid_ = 0;
};

TEST(DictationOnDesktop, InATerminalCommandModeReadsTheSelectionUninterruptedAndAVoiceCommandIsRefused) {
  Rig rig(PELIMO_PILL_RECORDING_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  const std::string started = rig.start();
  PELIMO_NEEDS_DESKTOP_PART(!started.starts_with("no "), started);
  ASSERT_EQ(started, "");
  Terminal terminal;
  ASSERT_EQ(terminal.select_word(), "");

  // Command Mode (Control + Alt + Super held) with the word selected.
  rig.script_listen(json::Value::parse(R"({"on_flush":[
      {"type":"transcript","text":"make it upper case","final":true,"flushed":true},
      {"type":"summary","cost":500,"balance":4000000,"turn":"terminal-1","formatted":"Make it upper case."}]})"));
  ASSERT_EQ(rig.hold_and_speak([] { testing::keys("keydown Control_L keydown Alt_L keydown Super_L"); }), "");
  ASSERT_EQ(testing::keys("keyup Super_L keyup Alt_L keyup Control_L"), "");
  json::Value command;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& r : rig.standin().requests())
          if (r["path"] == "/v1/command") command = json::Value::parse(r["body"].get<std::string>());
        return command.is_object();
      },
      20s))
      << rig.log();
  EXPECT_EQ(command["selection"], "pickme") << command.dump();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(terminal.alive()) << "the terminal's program was interrupted";

  // "New line" has no key that is safe in a terminal: refused, with its toast.
  rig.script_listen(json::Value::parse(R"({"on_flush":[
      {"type":"transcript","text":"new line","final":true,"flushed":true},
      {"type":"summary","cost":100,"balance":3900000,"turn":"terminal-2","formatted":"New line."}]})"));
  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  ASSERT_EQ(testing::keys("keyup Alt_L keyup Control_L"), "");
  const auto refused = json::Value::parse(R"({"state":"error","text":"That command doesn't work in terminals."})");
  EXPECT_TRUE(eventually(
      [&] {
        const auto states = pill_states(rig.pill_events());
        return std::find(states.begin(), states.end(), refused) != states.end();
      },
      20s))
      << json::Value(pill_states(rig.pill_events())).dump() << "\n" << rig.log();
  EXPECT_TRUE(terminal.alive());
}

}  // namespace
}  // namespace pelimo
