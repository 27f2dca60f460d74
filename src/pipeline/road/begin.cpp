// The start of one dictation and the routing of its audio.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/core/state.h"
#include "pipeline/road/local_route.h"
#include "pipeline/road/pills.h"
#include "pipeline/road/road.h"
#include "platform/shell.h"
#include "text/sites.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// The application's name, with the recognised site in parentheses unless the
// name already says it.
std::string target_label(const std::string& app_name, const std::string& title) {
  // With the name "Browser" and a recognised site "Example" the label is "Browser (Example)"; a
  // name such as "example desktop" stays as it is, since the comparison ignores ASCII case.
  auto site = sites::known_site(app_name, title);
  if (site && text::ascii_lower(app_name).find(text::ascii_lower(*site)) == std::string::npos) {
    return fmt::format("{} ({})", app_name, *site);
  }
  return app_name;
}

// Where a dictation's audio goes, fixed when it starts.
struct Route {
  bool is_private = false;
  bool model_installed = false;
  LocalOptions options;
  // A copy of the settings from the start, so changes made while recording do not affect this
  // dictation.
  settings::Settings snapshot;
  std::string label;
  hotkey::Mode mode = hotkey::Mode::Dictate;
};

// Chooses between three paths: local only, service only, or the service with a local fall-back.
// The parameters are taken by value because the coroutine goes on running after begin has
// returned.
asio::awaitable<Result<cloud::Heard>> transcription(std::shared_ptr<Road> road, audio::ChunkReceiver audio,
                                                    cloud::StreamRequest call, Route route) {
  if (route.is_private) {
    // Nothing leaves the device; the pill shows the level only.
    auto samples = co_await collect_audio(std::move(audio), call.progress);
    co_return co_await transcribe_locally(road, std::move(route.options), std::move(route.snapshot),
                                          std::move(route.label), std::move(samples), route.mode);
  }
  // Without a model there is nothing to fall back on, so the audio is not copied and the service's
  // error stands.
  if (!route.model_installed) co_return co_await road->ports.transcribe(std::move(audio), std::move(call));

  // With a model at hand, a copy of the audio is kept to fall back on.
  auto [stream, copy] = tee_audio(road->app.runtime, std::move(audio));
  auto heard = co_await road->ports.transcribe(std::move(stream), std::move(call));
  // Only a connection error leads to the local model. Any other error, such as a refusal by the
  // service, is returned unchanged.
  if (heard || !is_connection_error(heard.error())) co_return heard;
  road->ports.log("speech service unreachable (" + heard.error().chain() + "); transcribing on this PC");
  // Waits for the kept copy of the audio, since the stream's half was handed to the service call.
  auto samples = co_await copy.samples();
  co_return co_await transcribe_locally(road, std::move(route.options), std::move(route.snapshot),
                                        std::move(route.label), std::move(samples), route.mode);
}

}  // namespace

// Text replaces what the pill shows, while a level is sent as a separate event.
void report_progress(app::App& app, const cloud::Progress& progress) {
  if (progress.is_text()) {
    pill(app, pill_state::listening_text(progress.as_text()));
  } else {
    app.shell.emit("pill", "level", json::Ordered(progress.as_level()));
  }
}

// Searches the whole chain of causes for telltale words, so "Connection refused" deep inside still
// counts. The words must be written in lower case, because the chain is lowered before the search.
// A word added here widens the cases in which dictation falls back to the local model.
bool is_connection_error(const Error& error) {
  const std::string lowered = text::ascii_lower(error.chain());
  for (std::string_view word : {"couldn't reach", "connect", "dns", "timed out", "network", "tls", "io error", "connection"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Everything that can refuse the dictation comes before the listening pill and the spawned task,
// so an early return leaves neither behind. The app's state must exist before this is called.
Result<Session> begin(std::shared_ptr<Road> road, app::BusyGuard busy, std::uint64_t id, hotkey::Mode mode,
                      bool locked) {
  app::App& app = road->app;
  app::AppState& state = *app.state_or_null();
  const settings::Settings snapshot = state.settings.get();

  const auto front = road->ports.front_app();
  // A missing front application and one with an empty name both become "unknown", so the label is
  // never blank.
  const std::string name = front && !front->name.empty() ? front->name : "unknown";
  const std::string title = front ? front->title : "";
  std::string label = target_label(name, title);

  Route route;
  // The id is checked first, so the installation lookup is made only for a valid model id.
  route.model_installed =
      is_model_id(snapshot.local_model) && road->ports.local_installed(app.config_dir, snapshot.local_model);
  route.is_private = is_private(snapshot, label, route.model_installed);

  // Applies to private dictation too, and comes before the microphone is opened.
  if (!road->ports.session_token()) {
    show_main(app);
    return Error("Sign in to Pelimo to start dictating");
  }

  auto mic = road->ports.open_mic(snapshot.mic);
  if (!mic) return mic.error();

  road->ports.log(fmt::format("recording: mic open at {} Hz, target app {}{}", mic->sample_rate, label,
                              route.is_private ? ", private" : ""));
  // The model loads ahead of a fall-back or a private transcription.
  if (route.model_installed) road->ports.start_warm_up(app.config_dir, snapshot.local_model);
  pill(app, pill_state::listening_start(mode, locked, snapshot.sounds, route.is_private));

  cloud::StreamRequest call;
  // The microphone's own rate, which the local options below receive as well, so both paths read
  // the samples alike.
  call.input_rate = mic->sample_rate;
  call.language = snapshot.language;
  call.keyterms = snapshot.vocabulary;
  // In other modes the request carries no formatting context.
  if (mode == hotkey::Mode::Dictate) call.format = format_context(snapshot, label);
  app::App* app_ptr = &app;
  // Shared by the progress callback and the session. Once it is set, late text no longer
  // overwrites the pill's delivery state, while levels still pass.
  auto delivering = std::make_shared<std::atomic<bool>>(false);
  call.progress = [app_ptr, delivering](const cloud::Progress& p) {
    if (p.is_text() && delivering->load()) return;
    report_progress(*app_ptr, p);
  };

  route.options = LocalOptions{app.config_dir, snapshot.local_model, snapshot.language, mic->sample_rate};
  route.snapshot = snapshot;
  // Copied rather than moved, because the session takes the label below.
  route.label = label;
  route.mode = mode;
  // The task starts consuming audio here, so the request and the route must be complete by now;
  // both are moved into it.
  auto task = TranscriptionTask::spawn(app.runtime,
                                       transcription(road, std::move(mic->chunks), std::move(call), std::move(route)));

  // The session takes over the busy guard, the microphone's stop handle and the running task, so
  // they now live as long as it does.
  Session session{std::move(busy), std::move(mic->stop), mic->sample_rate, std::move(label), app.clock.steady_now(),
                  std::move(task), id, mode, locked, std::move(delivering)};
  return session;
}

}  // namespace pelimo::pipeline
