// The road's ports bound to the real microphone, service, keychain and desktop.
#include <system_error>
#include <thread>

#include "app/core/keychain.h"
#include "app/core/state.h"
#include "cloud/rest/dictation.h"
#include "cloud/stream/transcribe.h"
#include "input/audio/capture.h"
#include "input/keys/engine.h"
#include "input/keys/keystrokes.h"
#include "input/keys/paste.h"
#include "local/models.h"
#include "local/residency.h"
#include "local/transcribe.h"
#include "pipeline/road/ports.h"
#include "util/async.h"
#include "util/log.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// The call is taken by value, so it lives in the coroutine until the service has answered. The app
// is held by reference and must outlive the wait.
asio::awaitable<Result<cloud::LocalFormat>> format_local_real(app::App& app, LocalFormatCall call) {
  co_return co_await cloud::format_local(*app.state_or_null()->client, std::move(call.text), call.seconds,
                                         std::move(call.format), call.command);
}

// Loads the model on a thread of its own and returns at once: nobody waits
// for it, and a thread that cannot start only costs the head start.
void start_warm_up(const std::filesystem::path& folder, const std::string& model) {
  try {
    // The thread is detached and can run on after this function returns, so it gets its own copies
    // of the folder and the name.
    std::thread([folder, model] { local::warm_up(folder, model); }).detach();
  } catch (const std::system_error&) {
  }
}

bool local_installed(const std::filesystem::path& folder, const std::string& model) {
  const local::Model* row = local::find_model(model);
  // An unknown model name has no row and counts as not installed; the null test must come before
  // the row is used.
  return row && local::installed(folder, *row);
}

}  // namespace

Ports real_ports(app::App& app) {
  Ports p;
  // The ports that need the app keep this plain pointer, and copies of Ports share it, so the app
  // must outlive them all.
  app::App* app_ptr = &app;
  p.command = [app_ptr](CommandCall call) { return service_command(*app_ptr, std::move(call)); };
  p.open_mic = [](const std::string& mic) { return audio::start(mic); };
  p.transcribe = [](audio::ChunkReceiver audio, cloud::StreamRequest request) {
    return cloud::transcribe(std::move(audio), std::move(request));
  };
  p.local_installed = local_installed;
  p.start_warm_up = start_warm_up;
  p.local_transcribe = [](const LocalOptions& o, const audio::Chunk& samples) {
    // The order differs from that of the fields in LocalOptions: the samples come after the model,
    // and the rate before the language.
    return local::transcribe(o.folder, o.model, samples, o.rate, o.language);
  };
  p.format_local = [app_ptr](LocalFormatCall call) { return format_local_real(*app_ptr, std::move(call)); };
  p.session_token = [] { return settings::get_key("session"); };
  p.front_app = [] { return paste::front_app(); };
  // The value is whatever foreground_hwnd() returns, although the port and RecentPaste call it a
  // pid. char_before_caret() compares it with the one stored at an earlier paste, so both have to
  // come from this same source.
  p.foreground_pid = [] { return paste::foreground_hwnd(); };
  p.selected_text = [] { return paste::selected_text(); };
  p.before_caret = [] { return paste::before_caret(); };
  p.paste = [](const std::string& text, bool press_return) { return paste::paste(text, press_return); };
  p.copy = [](const std::string& text) { return paste::copy(text); };
  p.run_voice_command = [](transcript::VoiceCommand c, std::string_view label,
                           const std::optional<app::RecentPaste>& recent) {
    return paste::run_voice_command(c, label, recent);
  };
  // The number passed as pid has to be of the kind foreground_pid gives.
  p.replace_last_paste = [](std::int64_t pid, const std::string& text) { return paste::replace_last_paste(pid, text); };
  p.is_terminal = [](std::string_view label) { return paste::is_terminal(label); };
  p.reset_shortcuts = [] { hotkey::reset(); };
  p.sleep = [](std::chrono::milliseconds d) { return async_sleep(d); };
  p.log = [](std::string_view line) { log::write(line); };
  return p;
}

}  // namespace pelimo::pipeline
