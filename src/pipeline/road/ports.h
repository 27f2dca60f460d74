#pragma once
// What the dictation road needs from the rest of the program, gathered in one
// place so the loop and delivery can be driven by tests without a desktop,
// a microphone or the service. `real_ports()` binds the real ones.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/core/recent_paste.h"
#include "cloud/rest/dictation.h"
#include "cloud/stream/heard.h"
#include "cloud/stream/transcribe.h"
#include "input/audio/capture.h"
#include "input/audio/chunks.h"
#include "input/keys/paste.h"
#include "pipeline/road/command_call.h"
#include "text/voice_commands.h"
#include "util/error.h"

namespace pelimo::pipeline {

// What on-device transcription needs, ready on both routes.
struct LocalOptions {
  std::filesystem::path folder;  // the configuration folder, under which the models lie
  std::string model;             // the setting `local_model`
  std::string language;
  std::uint32_t rate = 16000;    // the microphone's rate
};

// "/v1/local": an on-device transcript to format, or Command Mode's turn to register.
struct LocalFormatCall {
  std::string text;
  double seconds = 0.0;
  std::optional<cloud::FormatContext> format;
  bool command = false;
};

struct Ports {
  // Opens the microphone (blocking until it reports).
  std::function<Result<audio::Capture>(const std::string& mic)> open_mic;
  // Streams the audio to the service.
  std::function<boost::asio::awaitable<Result<cloud::Heard>>(audio::ChunkReceiver, cloud::StreamRequest)> transcribe;
  // The on-device engine, a subsystem of its own: whether a model's files are
  // in place; loading one ahead of use, started on a thread of its own (the
  // call returns at once, and a load that cannot start is let go); writing a
  // whole recording down (blocking).
  std::function<bool(const std::filesystem::path& folder, const std::string& model)> local_installed;
  std::function<void(const std::filesystem::path& folder, const std::string& model)> start_warm_up;
  std::function<Result<std::string>(const LocalOptions&, const audio::Chunk& samples)> local_transcribe;
  std::function<boost::asio::awaitable<Result<cloud::LocalFormat>>(LocalFormatCall)> format_local;
  // Command Mode and the quick re-writes.
  std::function<boost::asio::awaitable<Result<std::string>>(CommandCall)> command;
  // The keychain item "session".
  std::function<std::optional<std::string>()> session_token;

  // The desktop (blocking; run on the blocking pool).
  std::function<std::optional<paste::FrontApp>()> front_app;
  std::function<std::int64_t()> foreground_pid;
  std::function<std::optional<std::string>()> selected_text;
  std::function<std::optional<char32_t>()> before_caret;
  std::function<Result<void>(const std::string& text, bool press_return)> paste;
  std::function<Result<void>(const std::string& text)> copy;
  std::function<Result<std::string>(transcript::VoiceCommand, std::string_view label,
                                    const std::optional<app::RecentPaste>&)>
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
