#pragma once
// What the HTTP client's worker thread and the reader of one streamed body
// share. Private to the client's implementation.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/error.h"

namespace pelimo::cloud::detail {

struct StreamState {
  // The worker holds the transfer while this much lies unread, and lets it go
  // on once the reader has taken it below half of that.
  static constexpr std::size_t kHighWater = std::size_t{1} << 20;

  std::mutex mu;
  // Set once: the final answer's status, or the transport's error when none came.
  std::optional<Result<std::uint16_t>> head;
  std::deque<std::string> pieces;  // arrived, not yet read
  std::size_t buffered = 0;        // their bytes
  bool ended = false;              // the body arrived whole
  std::optional<Error> broke;      // the body (or the whole exchange) failed
  bool paused = false;             // the worker holds the transfer
  bool abandoned = false;          // the reader is gone
  std::function<void()> waiter;    // the reader's pending wait, woken once
  std::function<void()> poke;      // wakes the worker thread; set before the transfer starts

  // Under `mu`: whether the reader waiting for the status, or for the body, can go on.
  bool news(bool body) const { return body ? (!pieces.empty() || ended || broke) : head.has_value(); }
  // Under `mu`: the waiter to call once the lock is released.
  std::function<void()> take_waiter() { return std::exchange(waiter, nullptr); }
};

}  // namespace pelimo::cloud::detail
