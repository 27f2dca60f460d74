#pragma once
// What the dictation road needs from the rest of the program, gathered in one
// place so the loop and delivery can be driven by tests without a desktop,
// a microphone or the service. `real_ports()` binds the real ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "cloud/stream/heard.h"
#include "input/audio/chunks.h"
#include "input/audio/stop.h"
#include "pipeline/road/command_call.h"
#include "pipeline/text/voice_commands.h"
#include "util/error.h"

namespace pelimo::pipeline {

// A microphone opened for one dictation.
struct OpenMic {
  audio::StopSender stop;
  audio::ChunkReceiver chunks;
  std::uint32_t rate = 0;
};

struct FrontApp {
  std::int64_t pid = 0;
  std::string name;
  std::string title;
};

struct TranscribeCall {
  std::uint32_t rate = 16000;
  std::string language;
  std::vector<std::string> keyterms;
  std::optional<cloud::FormatContext> format;
  cloud::ProgressFn progress;
};

struct RecentText {
  std::string text;
  std::int64_t pid = 0;
};

struct Ports {
  // Opens the microphone (blocking until it reports).
  std::function<Result<OpenMic>(const std::string& mic)> open_mic;
  // Streams the audio to the service.
  std::function<boost::asio::awaitable<Result<cloud::Heard>>(audio::ChunkReceiver, TranscribeCall)> transcribe;
  // Command Mode and the quick re-writes.
  std::function<boost::asio::awaitable<Result<std::string>>(CommandCall)> command;
  // The keychain item "session".
  std::function<std::optional<std::string>()> session_token;

  // The desktop (blocking; run on the blocking pool).
  std::function<std::optional<FrontApp>()> front_app;
  std::function<std::int64_t()> foreground_pid;
  std::function<std::optional<std::string>()> selected_text;
  std::function<std::optional<char32_t>()> before_caret;
  std::function<Result<void>(const std::string& text, bool press_return)> paste;
  std::function<Result<void>(const std::string& text)> copy;
  std::function<Result<std::string>(transcript::VoiceCommand, std::string_view label, const std::optional<RecentText>&)>
      run_voice_command;
  std::function<Result<void>(std::int64_t pid, const std::string& text)> replace_last_paste;
  std::function<bool(std::string_view label)> is_terminal;

  // The shortcut engine back to idle.
  std::function<void()> reset_shortcuts;
  // Waits on the async runtime (tests move a fake clock instead).
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view)> log;
};

// The program's real ports.
Ports real_ports(app::App& app);

}  // namespace pelimo::pipeline
