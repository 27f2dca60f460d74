#pragma once
// A desktop to dictate into, made of real parts: the stand-in service on the
// program's service port with a signed-in account (the keychain item
// "session"), a PulseAudio pipe source as the chosen microphone, the program
// started at login in a temporary HOME, and the GTK test window in front.
// Shared by the dictation end-to-end test and its benchmark; run inside
// scripts/with-desktop.sh. Every wait is bounded; a step that fails answers
// why ("" when it went well).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "platform/pulse/pipe_source.h"
#include "platform/secret/libsecret_keychain.h"
#include "standin_process.h"
#include "support/desktop_test.h"
#include "support/fake_keys.h"
#include "util/json.h"

// Last: Xlib's macros (None, Bool...) would break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace pelimo::dictation_rig {

using testing::eventually;
using testing::kill_and_reap;
using testing::read_text;
using testing::sh;
using testing::spawn;
using testing::TestWindow;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// "he was not an ill disposed young man", 2.99 s, 16 kHz mono.
inline constexpr const char* kSentence =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
inline constexpr const char* kMicName = "PelimoDictationMic";
inline constexpr unsigned kMicRate = 48000;
inline constexpr unsigned kMicChannels = 2;

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// Presses or lets go of keys as another program does (XTest on our own
// connection), and reports the moment the server has taken the request.
class Keys {
 public:
  Keys() : display_(XOpenDisplay(nullptr)) {}
  ~Keys() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Steady::time_point send(const std::vector<const char*>& keysyms, bool press) {
    for (const char* k : keysyms)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(k)), press ? True : False, CurrentTime);
    XSync(display_, False);
    return Steady::now();
  }

 private:
  Display* display_;
};

class Rig {
 public:
  Rig(std::string program, std::string standin, std::string test_window)
      : program_(std::move(program)), standin_path_(std::move(standin)), window_binary_(std::move(test_window)) {
    char tmpl[] = "/tmp/pelimo-dictation-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  ~Rig() {
    kill_and_reap(program_pid_);
    testing::release_held_keys();
    window_.reset();
    (void)platform::LibsecretKeychain().erase("Pelimo", "session");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path config() const { return home_ / ".config" / "app.pelimo.desktop"; }
  std::string log() const { return read_text(config() / "pelimo.log"); }
  TestWindow& window() { return *window_; }
  testing::StandinProcess& standin() { return *standin_; }
  pid_t program_pid() const { return program_pid_; }

  // The stand-in with a signed-in account, the microphone, the settings, the
  // program listening for its shortcut and the test window in front.
  std::string start() {
    if (std::getenv("DISPLAY") == nullptr) return "no X display: run inside scripts/with-desktop.sh";
    if (!testing::sound_server_running()) return "no sound server: run inside scripts/with-desktop.sh";
    if (!keys_.ok()) return "couldn't open the X display";

    standin_ = testing::StandinProcess::on_api_port(standin_path_);
    if (standin_->port() == 0) return "the stand-in did not start";
    standin_->reset();
    const json::Value made = standin_->post("/__control/sessions", json::Value{{"email", "dictation@example.org"}});
    if (!made.is_object() || !made.contains("token")) return "the stand-in made no session: " + made.dump();
    token_ = made["token"].get<std::string>();
    if (auto r = platform::LibsecretKeychain().store("Pelimo", "session", token_); !r.ok())
      return "couldn't store the session: " + r.error().chain();

    audio_ = testing::recording_samples(kSentence, kMicRate, kMicChannels);
    if (audio_.empty()) return "sox made no samples of the sentence";
    mic_ = std::make_unique<testing::PipeSource>("pelimo_dictation_mic", kMicName, kMicRate, kMicChannels);
    if (!mic_->loaded()) return "the pipe source did not load";

    fs::create_directories(config());
    settings::Settings s;
    s.onboarded = true;
    s.mic = kMicName;
    if (adjust_settings) adjust_settings(s);
    if (auto r = settings::Store(config()).save_settings(s); !r.ok()) return "couldn't save the settings";
    if (prepare_config) prepare_config(config());

    testing::release_held_keys();
    if (launch) {
      if (std::string why = launch(home_); !why.empty()) return why;
    } else {
      // At login, signed in and onboarded: no main window takes the focus.
      program_pid_ = spawn({program_, "--background"}, {"HOME=" + home_.string()});
      if (program_pid_ <= 0) return "the program did not start";
    }
    if (!eventually([&] { return log().find("hook: event tap installed") != std::string::npos; }, 30s, 20ms))
      return "the program never listened for its shortcut; log:\n" + log();

    window_ = std::make_unique<TestWindow>(window_binary_);
    return window_->bring_to_front();
  }

  // Called on the settings before they are saved and the program starts,
  // and then on its configuration folder.
  std::function<void(settings::Settings&)> adjust_settings;
  std::function<void(const fs::path&)> prepare_config;
  // Starts the program in the given HOME instead of the rig (which then
  // leaves ending it to whoever started it); answers why not, or "".
  std::function<std::string(const fs::path& home)> launch;

  // Stops the stand-in service: the program's requests then fail to connect.
  void stop_standin() {
    standin_.reset();
    streams_to_service = false;
  }

  // Whether a dictation's audio is streamed to the stand-in, where the rig
  // waits for all of it to arrive; a private dictation keeps it on the device.
  bool streams_to_service = true;

  void script_listen(const json::Value& script) { standin_->post("/__control/listen", script); }
  json::Value listen_sessions() const { return standin_->get("/__control/listen"); }

  // Holds the dictate shortcut (Control + Alt, the default) with `press` until
  // the program has opened the microphone, then plays the sentence into it as
  // fast as it is spoken and gives the end time to reach the service.
  std::string hold_and_speak(const std::function<void()>& press) {
    const std::size_t opened = count_of(log(), "recording: mic open at ");
    auto mic_opened = [&] { return count_of(log(), "recording: mic open at ") > opened; };
    const auto streamed = [&] { return standin_->get("/__control/listen/audio")["bytes"].get<std::size_t>(); };
    const std::size_t streamed_before = streams_to_service ? streamed() : 0;
    press();
    if (!eventually(mic_opened, 10s)) return "the shortcut opened no microphone; log:\n" + log();
    const std::size_t slice = kMicRate * kMicChannels * 2 / 10;  // 100 ms
    const auto began = Steady::now();
    for (std::size_t at = 0, n = 0; at < audio_.size(); at += slice, ++n) {
      std::this_thread::sleep_until(began + n * 100ms);
      if (!mic_->write(audio_.substr(at, slice))) return "couldn't play the sentence into the pipe source";
    }
    // The sound server hands over what it read, and the program streams it on:
    // all of it, as 16 kHz mono, reaches the stand-in.
    if (streams_to_service && !eventually([&] { return streamed() - streamed_before >= audio_.size() / 6; }, 10s, 20ms))
      return "only " + std::to_string(streamed() - streamed_before) + " bytes of the sentence reached the service";
    return "";
  }
  std::string hold_and_speak_with_xtest() {
    return hold_and_speak([&] { keys_.send({"Control_L", "Alt_L"}, true); });
  }
  // Lets go of both keys at once; answers the moment the server took it.
  Steady::time_point release_with_xtest() { return keys_.send({"Alt_L", "Control_L"}, false); }

  // The pill window's events as the recording program wrote them.
  std::vector<json::Value> pill_events() const {
    std::vector<json::Value> out;
    std::istringstream in(read_text(config() / "pill-events.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line); v.ok()) out.push_back(*v);
    return out;
  }

  std::size_t sentence_bytes() const { return audio_.size(); }
  const std::string& session_token() const { return token_; }

 private:
  std::string program_;
  std::string standin_path_;
  std::string window_binary_;
  fs::path home_;
  Keys keys_;
  std::unique_ptr<testing::StandinProcess> standin_;
  std::unique_ptr<testing::PipeSource> mic_;
  std::unique_ptr<TestWindow> window_;
  std::string audio_;
  std::string token_;
  pid_t program_pid_ = -1;
};

}  // namespace pelimo::dictation_rig
