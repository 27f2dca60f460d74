// Delivery of one stopped dictation, step by step: the thinking pill and the
// desktop reads, the transcript, the text, the target, the paste and the
// records; and the task that reports a failed delivery.
#include <fmt/format.h>

#include "pipeline/road/delivery_steps.h"
#include "pipeline/road/pills.h"
#include "platform/shell.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

std::int64_t ms_since(const Clock& clock, Clock::SteadyTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// The three stages of the timing line, measured from the release of the keys.
struct Timeline {
  Clock::SteadyTime released;
  std::int64_t words_ready = 0;  // the transcript is in
  std::int64_t text_ready = 0;   // the text to paste is known
};

// From now on the pill says "thinking", and the service's last words no
// longer go to it as "listening".
void show_thinking(app::App& app, const Session& session) {
  session.delivering->store(true);
  pill(app, pill_state::thinking(session.mode));
}

void log_transcript(Road& road, const cloud::Heard& heard) {
  std::string suffix;
  if (heard.turn) suffix = fmt::format(", cost ${:.4f}, balance ${:.2f}", heard.cost, heard.balance);
  road.ports.log(fmt::format("transcribed {:.1f}s of audio into {} words{}", heard.seconds,
                             text::word_count(heard.text), suffix));
}

void log_timing(Road& road, const Timeline& t) {
  road.ports.log(fmt::format("timing: words ready {} ms, formatted {} ms, pasted {} ms after release", t.words_ready,
                             t.text_ready - t.words_ready, ms_since(road.app.clock, t.released) - t.text_ready));
}

// The text step in the session's mode.
asio::awaitable<Composed> compose(Road& road, const Session& session, const cloud::Heard& heard,
                                  std::optional<std::string> selection, const settings::Settings& snapshot) {
  if (session.mode == hotkey::Mode::Command) {
    co_return co_await compose_command(road, heard, std::move(selection), session.label, snapshot);
  }
  co_return co_await compose_dictation(road, session, heard, snapshot);
}

}  // namespace

asio::awaitable<Result<void>> finish(std::shared_ptr<Road> road, const Session& session) {
  app::App& app = road->app;
  Timeline timeline{app.clock.steady_now()};
  show_thinking(app, session);
  DesktopReads reads(*road, session.mode);

  auto heard = co_await session.task->wait();
  if (!heard) co_return heard.error();
  timeline.words_ready = ms_since(app.clock, timeline.released);
  log_transcript(*road, *heard);
  auto selection = co_await reads.selection();
  if (heard->turn) app.shell.emit("main", "balance", json::Ordered(heard->balance));
  if (heard->text.empty()) {
    pill(app, pill_state::idle());
    co_return Result<void>{};
  }

  const settings::Settings snapshot = app.state_or_null()->settings.get();
  auto composed = co_await compose(*road, session, *heard, std::move(selection), snapshot);
  if (!composed) co_return composed.error();
  if (!*composed) co_return Result<void>{};
  Delivered& d = **composed;

  timeline.text_ready = ms_since(app.clock, timeline.released);
  co_await aim_at_target(*road, d, reads);
  auto pasted = co_await paste_delivered(*road, d);
  if (!pasted) co_return pasted.error();
  log_timing(*road, timeline);

  record(road, d, snapshot, pasted->ok());
  if (!*pasted) {
    co_return Error(fmt::format("Couldn't paste. Your text is saved in Pelimo ({})", pasted->error().sentence()));
  }
  co_return Result<void>{};
}

asio::awaitable<void> finish_task(std::shared_ptr<Road> road, Session session) {
  Result<void> result;
  // Nothing that goes wrong in delivery may keep the busy flag set: the
  // session holds it, and a throw ends the delivery here like an error.
  try {
    result = co_await finish(road, session);
  } catch (const std::exception& e) {
    result = Error(e.what()).context("the delivery stopped unexpectedly");
  } catch (...) {
    result = Error("the delivery stopped unexpectedly");
  }
  if (!result) {
    road->ports.log("dictation failed: " + result.error().chain());
    pill_error(road->app, result.error().sentence());
  }
}

}  // namespace pelimo::pipeline
