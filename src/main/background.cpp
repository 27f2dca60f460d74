#include "main/background.h"

#include <memory>

#include "app/core/history.h"
#include "app/core/state.h"
#include "platform/shell.h"
#include "util/async.h"

namespace pelimo::app {

void tidy(App& app, const std::function<void(App&, std::uint32_t)>& prune_notes) {
  AppState* state = app.state_or_null();
  if (state == nullptr) return;
  const settings::Settings snapshot = state->settings.get();
  {
    auto history = state->history.lock();
    const auto before = history->size();
    settings::prune_history(*history, snapshot.history_hours, app.clock);
    if (history->size() != before) {
      // Saved and announced while the list is still locked, so a delivery
      // that waits for the lock sees the pruned list on disk too.
      (void)state->store.save_history(*history);
      app.shell.emit("main", "history-pruned", json::Ordered());
    }
  }
  if (!snapshot.hosting_active && prune_notes) prune_notes(app, snapshot.notes_days);
}

void housekeeping_loop(const std::function<void()>& pass, const std::function<bool(std::chrono::seconds)>& sleep) {
  for (;;) {
    pass();
    if (!sleep(HOUSEKEEPING_EVERY)) return;
  }
}

namespace {

struct StatisticsLoop {
  std::function<boost::asio::awaitable<bool>(std::chrono::seconds)> sleep;
  std::function<boost::asio::awaitable<void>()> report;
};

// The loop's functions live on the heap: GCC 12 mangles std::function
// parameters kept in a coroutine frame.
boost::asio::awaitable<void> run_statistics(StatisticsLoop* loop) {
  std::unique_ptr<StatisticsLoop> owned(loop);
  for (;;) {
    if (!co_await owned->sleep(STATISTICS_EVERY)) co_return;
    co_await owned->report();
  }
}

}  // namespace

boost::asio::awaitable<void> statistics_loop(std::function<boost::asio::awaitable<bool>(std::chrono::seconds)> sleep,
                                             std::function<boost::asio::awaitable<void>()> report) {
  return run_statistics(new StatisticsLoop{std::move(sleep), std::move(report)});
}

boost::asio::awaitable<bool> timer_sleep(std::chrono::seconds duration) {
  co_await async_sleep(duration);
  co_return true;
}

}  // namespace pelimo::app
