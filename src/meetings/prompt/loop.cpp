/*
 * Runs the detection as an endless coroutine: each pass scans the microphone, updates the
 * detector, withdraws a prompt that is due, refreshes the calendar when its minute is up, and
 * shows at most one new prompt. The outside world is reached through the ports, and the blocking
 * reads among them are moved to a pool so that the coroutine's thread isn't held up. The detector
 * lives in the loop's own frame and so carries its memory from pass to pass.
 */
#include "meetings/prompt/loop.h"

#include <exception>
#include <string>

#include "app/core/state.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/upcoming.h"
#include "notes/live.h"
#include "util/async.h"
#include "util/log.h"

namespace pelimo::meetings {

namespace {

// Takes its arguments by value, so they stay alive in the coroutine frame while it is suspended.
boost::asio::awaitable<std::vector<Call>> scan_on_pool(boost::asio::any_io_executor pool, MicScan scan) {
  auto job = [scan = std::move(scan)] { return calls_now(scan); };
  auto scanned = co_await start_blocking(pool, std::move(job), "microphone scan");
  // A job that failed counts as no calls, and the pass goes on.
  co_return scanned ? std::move(scanned).value() : std::vector<Call>{};
}

bool any_calendar_stored() {
  for (const char* provider : {"google", "microsoft", "icloud"})
    if (calendar::stored(provider)) return true;
  return false;
}

boost::asio::awaitable<bool> connected_on_pool(boost::asio::any_io_executor pool) {
  auto job = [] { return any_calendar_stored(); };
  auto stored = co_await start_blocking(pool, std::move(job), "calendar credentials");
  co_return stored&& stored.value();
}

}  // namespace

// The ports keep a reference to the application, which must outlive them.
Ports real_ports(app::App& app, MicScan scan) {
  Ports p;
  p.detect = [&app] {
    auto* state = app.state_or_null();
    // Detection counts as on while there is no state to read the setting from.
    return state == nullptr || state->settings.with([](const auto& s) { return s.meeting_detect; });
  };
  p.calls = [&app, scan = std::move(scan)] { return scan_on_pool(app.blocking, scan); };
  p.recording = [] { return notes::recording(); };
  p.calendar_connected = [&app] { return connected_on_pool(app.blocking); };
  p.upcoming = [&app] { return calendar::calendar_upcoming(*app.state_or_null()->client, app.clock, 2); };
  p.sleep = [](std::chrono::milliseconds d) { return async_sleep(d); };
  return p;
}

boost::asio::awaitable<void> pass(app::App& app, Detector& detector, const Ports& ports) {
  if (!ports.detect()) {
    hide(app);
    co_return;
  }
  const auto calls = co_await ports.calls();
  detector.see(calls, app.clock.steady_now());

  if (ports.recording()) {
    // Marks the calls as already handled, so that one still running when the recording stops isn't
    // prompted for.
    detector.hold(calls, app.clock.steady_now());
    hide(app);
    co_return;
  }

  // Before the choice below, so a new prompt is never judged by the age of the old one.
  if (auto shown = showing(); shown && detector.withdraws(*shown, app.clock.steady_now())) hide(app);

  // The minute starts with the attempt, so a failing read is not repeated each second.
  if (detector.refresh_due(app.clock.steady_now())) {
    // Nothing connected leaves the cached events as they were.
    if (co_await ports.calendar_connected()) detector.set_events(co_await ports.upcoming());
  }

  // The clocks are read afresh because the calendar read may have taken a while; the calls are
  // still those scanned at the start.
  if (auto offer = detector.choose(calls, app.clock.steady_now(), app.clock.unix_ms()))
    show(app, offer->kind, offer->call, offer->event);
}

boost::asio::awaitable<void> start(app::App& app, Ports ports) {
  Detector detector;
  for (;;) {
    // Outside the try block: an exception from the sleep ends the loop, while one from a pass is
    // logged and the next pass follows.
    co_await ports.sleep(std::chrono::seconds(1));
    try {
      co_await pass(app, detector, ports);
    } catch (const std::exception& e) {
      log::write(std::string("meeting detection pass failed: ") + e.what());
    }
  }
}

}  // namespace pelimo::meetings
