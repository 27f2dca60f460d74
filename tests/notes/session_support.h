#pragma once
// Helpers of the notes session tests: running a command's coroutine to its
// answer on the program's runtime, a tone the trimming keeps, and a bounded
// wait for a condition.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "app/runtime.h"
#include "input/audio/notes_capture.h"

namespace pelimo::testing {

template <class T>
T await(app::Runtime& runtime, boost::asio::awaitable<T> task) {
  std::promise<T> answer;
  auto done = answer.get_future();
  boost::asio::co_spawn(runtime.executor(), std::move(task), [&answer](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    answer.set_value(std::move(v));
  });
  return done.get();
}

// Bursts of a tone, half of every tenth of a second, which the trimming keeps;
// `seconds_x10` tenths of a second in `channels` interleaved channels.
inline audio::Frames tone_frames(std::size_t seconds_x10, std::uint16_t channels) {
  audio::Frames out;
  for (std::size_t i = 0; i < seconds_x10 * 1'600; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      out.push_back(
          static_cast<std::int16_t>(i % 1'600 > 400 && i % 1'600 < 1'200 ? 3'000 * ((i / 8) % 2 ? 1 : -1) : 0));
  return out;
}

// Waits for `condition`, at most 30 s (sanitizer builds are slow).
inline bool eventually(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms))
    if (condition()) return true;
  return condition();
}

}  // namespace pelimo::testing
