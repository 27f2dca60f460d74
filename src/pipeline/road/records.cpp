// The records one delivery leaves and the done pill.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app/core/history.h"
#include "app/core/state.h"
#include "app/core/usage.h"
#include "pipeline/road/delivery.h"
#include "pipeline/road/pills.h"
#include "pipeline/road/road.h"
#include "platform/shell.h"
#include "text/categories.h"
#include "text/normalize.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// After 5.5 s the pill lets clicks through again, unless a newer paste took over.
asio::awaitable<void> unclickable_timer(std::shared_ptr<Road> road, Clock::SteadyTime at) {
  co_await road->ports.sleep(kClickable);
  auto& state = *road->app.state_or_null();
  // The paste time serves as its identity: a newer paste has another time, and a paste taken by a
  // quick action is gone, so in both cases this timer leaves the pill alone.
  const bool still_ours = state.last_paste.with([&](const std::optional<app::LastPaste>& p) { return p && p->at == at; });
  if (still_ours) pill_clickable(road->app, false);
}

std::uint32_t local_hour(const Clock& clock) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  const auto local = secs + clock.local_offset_seconds(clock.now());
  // The remainder of a negative number is negative in C++, so a day is added before the second
  // remainder. With local = -3600 this gives 82800, which is hour 23.
  return static_cast<std::uint32_t>(((local % 86400) + 86400) % 86400 / 3600);
}

}  // namespace

std::string_view kind_name(DeliveryKind kind) { return kind == DeliveryKind::Command ? "command" : "dictation"; }

std::uint64_t now_ms(const Clock& clock) {
  const auto ms = clock.unix_ms();
  // A negative count cast to unsigned would wrap to a huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> last_text(app::App& app) {
  auto& state = *app.state_or_null();
  // This value is set even in privacy mode, where the history gets no item, so it has to be asked
  // first.
  if (auto last = state.last_delivered.get()) return last;
  return state.history.with([](const settings::History& h) -> std::optional<std::string> {
    if (h.empty()) return std::nullopt;
    return h.front().text;
  });
}

std::vector<std::string> quick_actions(const Road& road, const Delivered& d) {
  std::vector<std::string> actions;
  // No actions for commands, after a Return, or in a terminal. The re-writes need a turn; undo
  // needs a difference that survives normalize(), and can be offered alone.
  if (d.kind != DeliveryKind::Dictation || d.press_enter || road.ports.is_terminal(d.label)) return actions;
  if (d.turn) actions = {"shorter", "friendlier", "formal"};
  if (normalize(d.heard_stripped) != normalize(d.final_text)) actions.push_back("undo");
  return actions;
}

// Text, history and usage are recorded whether or not the paste worked; the quick actions and the
// done pill follow only a successful one.
void record(std::shared_ptr<Road> road, const Delivered& d, const settings::Settings& snapshot, bool pasted) {
  app::App& app = road->app;
  auto& state = *app.state_or_null();
  // After a Return the caret sits past a line break (or the message is gone),
  // so the pasted text no longer lies before it.
  if (pasted && d.press_enter) {
    state.recent_paste.set(std::nullopt);
  } else if (pasted) {
    state.recent_paste.set(app::RecentPaste{d.pasted, d.target, app.clock.steady_now()});
  }
  const std::uint64_t words = text::word_count(d.final_text);
  state.last_delivered.set(d.final_text);

  // Privacy holds back the history item and its event only; the last text and the usage counts are
  // still updated.
  if (!snapshot.privacy) {
    settings::HistoryItem item{now_ms(app.clock), d.label, d.final_text, d.raw, std::string(kind_name(d.kind)), words,
                               d.transcribe_cost};
    {
      // Changing and saving under one lock keeps the saved list in step with the one in memory.
      // The event goes out after the lock is released.
      auto history = state.history.lock();
      settings::add_history_item(*history, item, snapshot.history_hours, app.clock);
      (void)state.store.save_history(*history);
    }
    app.shell.emit("main", "history-item", settings::to_json(item));
  }

  const std::string day = app.clock.local_date();
  std::optional<std::uint64_t> milestone;
  json::Ordered usage_json;
  {
    auto usage = state.usage.lock();
    milestone = usage->record(day, style::usage_kind(d.label), words, d.seconds, local_hour(app.clock),
                              d.kind == DeliveryKind::Command);
    usage->transcribe_cost += d.transcribe_cost;
    (void)state.store.save_usage(*usage);
    // The JSON is built under the lock, so the event sent afterwards shows exactly the counts that
    // were saved.
    usage_json = settings::to_json(*usage);
  }
  app.shell.emit("main", "usage", usage_json);
  if (milestone) {
    road->ports.log(fmt::format("milestone: {} words", *milestone));
    app.shell.emit("main", "milestone", json::Ordered(*milestone));
  }
  road->ports.log(fmt::format("inserted {} words (paste {})", words, pasted ? "ok" : "failed"));
  if (!pasted) return;

  const auto actions = quick_actions(*road, d);
  if (!actions.empty()) {
    // The stored paste and the timer must share this one time value, or the timer would not
    // recognise its own paste. The paste is stored before the timer starts.
    const auto at = app.clock.steady_now();
    state.last_paste.set(app::LastPaste{d.final_text, d.heard_stripped, d.label, d.turn, at, static_cast<std::intptr_t>(d.target)});
    pill_clickable(app, true);
    asio::co_spawn(app.runtime, unclickable_timer(road, at), asio::detached);
  }
  pill(app, pill_state::done(words, d.transcribe_cost, snapshot.sounds, d.instruction, milestone, actions));
}

}  // namespace pelimo::pipeline
