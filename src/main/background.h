#pragma once
// The work that runs for the life of the process beside the event loop: the
// housekeeping pass (`tidy`) on its own thread, and the statistics loop on the
// async runtime. Waiting is injected so tests drive both on a fake clock.
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"

namespace pelimo::app {

inline constexpr std::chrono::seconds HOUSEKEEPING_EVERY{600};
inline constexpr std::chrono::seconds STATISTICS_EVERY{600};

// One housekeeping pass: history retention, then note retention unless
// hosting is on. `prune_notes` may be empty (notes not built in).
void tidy(App& app, const std::function<void(App&, std::uint32_t days)>& prune_notes);

// Runs `pass` at once and then again `HOUSEKEEPING_EVERY` after each pass
// ended. `sleep` returns false to end the loop (only tests do).
void housekeeping_loop(const std::function<void()>& pass, const std::function<bool(std::chrono::seconds)>& sleep);

// Waits `STATISTICS_EVERY`, reports, and again, for good: the first report
// goes out one period after start, each later one a period after the
// previous report ended. `sleep` answers false to end the loop (tests only).
boost::asio::awaitable<void> statistics_loop(std::function<boost::asio::awaitable<bool>(std::chrono::seconds)> sleep,
                                             std::function<boost::asio::awaitable<void>()> report);

// A sleep on a steady timer of the awaiting coroutine's executor; always true.
boost::asio::awaitable<bool> timer_sleep(std::chrono::seconds duration);

}  // namespace pelimo::app
