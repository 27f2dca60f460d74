// Quick re-writes of the last dictation from the done pill.
#include <fmt/format.h>

#include "app/core/state.h"
#include "pipeline/road/delivery_steps.h"
#include "pipeline/road/pills.h"
#include "pipeline/road/road.h"
#include "util/async.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

struct Action {
  std::string_view word;
  std::string_view label;
  std::string_view prompt;  // empty for undo
};

// The words are matched exactly by rewrite(), and an empty prompt is what marks an entry as undo.
constexpr Action kActions[] = {
    {"undo", "Undo formatting", ""},
    {"shorter", "Shorter", "Make this shorter and tighter. Keep the meaning, the language, and the speaker's voice."},
    {"friendlier", "Friendlier", "Make this warmer and friendlier. Keep the meaning and the language."},
    {"formal", "More formal", "Make this more formal and professional. Keep the meaning and the language."},
};

// Undo answers with the text as it was heard, without a service call or a thinking pill. Every
// other action sends its prompt as the instruction and the delivered text as the selection.
asio::awaitable<Result<std::string>> new_text(Road& road, const Action& action, const app::LastPaste& last) {
  if (action.prompt.empty()) co_return last.heard;
  pill(road.app, pill_state::thinking_action(std::string(action.label)));
  const auto snapshot = road.app.state_or_null()->settings.get();
  std::optional<std::string> turn = last.turn;
  std::string instruction(action.prompt);
  std::optional<std::string> selection = last.delivered;
  std::string app = last.target;
  co_return co_await ask_command(road, snapshot, std::move(turn), std::move(instruction), std::move(selection),
                                 std::move(app));
}

asio::awaitable<Result<std::string>> rewrite(std::shared_ptr<Road> road, std::string word) {
  app::App& app = road->app;
  auto& state = *app.state_or_null();
  // Taking the paste out under the lock lets one click claim it: a second click finds nothing. It
  // is not put back when a later step fails.
  auto last = state.last_paste.with([](std::optional<app::LastPaste>& p) { return std::exchange(p, std::nullopt); });
  // The age is cut to whole seconds, so 29.9 s counts as 29 and passes, while 30.0 s is refused.
  if (!last || std::chrono::duration_cast<std::chrono::seconds>(app.clock.steady_now() - last->at) >= kQuickActionWindow) {
    co_return Error("That dictation is too old to change. Select it and use Command Mode.");
  }
  const Action* action = nullptr;
  for (const auto& a : kActions)
    if (a.word == word) action = &a;
  if (!action) co_return Error("Unknown action");

  auto text = co_await new_text(*road, *action, *last);
  if (!text) co_return text.error();

  auto replace = road->ports.replace_last_paste;
  const auto pid = static_cast<std::int64_t>(last->pid);
  const std::string replacement = *text;
  // The job owns copies of all it needs, so it does not reach into this coroutine's frame from the
  // blocking thread.
  auto job = [replace, pid, replacement] { return replace(pid, replacement); };
  auto joined = co_await start_blocking(app.blocking, std::move(job), "paste");
  // Two layers can fail: running the job at all, then the replacement itself. State changes only
  // after both succeed.
  if (!joined) co_return joined.error();
  if (!*joined) co_return joined->error();

  state.last_delivered.set(*text);
  // The new text now stands just before the caret in the same application.
  state.recent_paste.set(app::RecentPaste{*text, last->pid, app.clock.steady_now()});
  {
    auto history = state.history.lock();
    // The front item may belong to another dictation, for example when privacy kept this one out
    // of the history, so it is changed only while it still holds the delivered text.
    if (!history->empty() && history->front().text == last->delivered) {
      history->front().text = *text;
      (void)state.store.save_history(*history);
    }
  }
  road->ports.log(fmt::format("quick action: {} ({} words)", word, text::word_count(*text)));
  pill(app, pill_state::toast("\u2713 " + std::string(action->label)));
  co_return std::move(*text);
}

}  // namespace

asio::awaitable<void> quick_action(std::shared_ptr<Road> road, std::string action) {
  // Clicks go off before the first wait, so the pill takes none while the rewrite runs.
  pill_clickable(road->app, false);
  auto result = co_await rewrite(road, std::move(action));
  if (!result) {
    road->ports.log("quick action failed: " + result.error().chain());
    pill(road->app, pill_state::error(result.error().sentence()));
  }
}

}  // namespace pelimo::pipeline
