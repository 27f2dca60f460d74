// A spoken editing command ("delete that", "new line"...) carried out as keys
// instead of being typed.
#include "pipeline/road/delivery_steps.h"
#include "pipeline/road/pills.h"
#include "util/async.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// Whether the command leaves the text just before the caret as the recent
// paste left it. Copying changes nothing; every other command moves the caret
// or the selection, or changes text.
bool keeps_recent_paste(transcript::VoiceCommand command) { return command == transcript::VoiceCommand::CopyThat; }

}  // namespace

asio::awaitable<Result<void>> run_voice_command(Road& road, const std::string& label,
                                                transcript::VoiceCommand command) {
  app::App& app = road.app;
  app::AppState& state = *app.state_or_null();
  const std::optional<app::RecentPaste> recent = fresh_recent_paste(state, app.clock);
  auto run = road.ports.run_voice_command;
  auto job = [run, command, label, recent] { return run(command, label, recent); };
  auto joined = co_await start_blocking(app.blocking, std::move(job), "voice command");
  road.ports.log("voice command: " + std::string(transcript::name(command)));
  if (!joined) co_return joined.error();
  auto& result = *joined;
  if (result) {
    if (!keeps_recent_paste(command)) state.recent_paste.set(std::nullopt);
    pill(app, pill_state::toast("\u2713 " + *result));
  } else {
    pill(app, pill_state::error(result.error().sentence()));
  }
  co_return Result<void>{};
}

}  // namespace pelimo::pipeline
