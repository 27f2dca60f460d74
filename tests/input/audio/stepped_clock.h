#pragma once
// A capture clock that the test steps by hand: the capture thread's sleep
// waits until the test lets it go, and each sleep moves the time on by what
// the thread asked for. So a test runs minutes of capture in moments, and
// knows that the thread has finished a tick when it sleeps again. A busy
// machine is time that jumps: a thread held up, or a call that took long.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "input/audio/capture_clock.h"

namespace pelimo::testing {

class SteppedClock final : public audio::CaptureClock {
 public:
  Instant now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void sleep(std::chrono::milliseconds d) override {
    std::unique_lock lock(mu_);
    ++asleep_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > woken_; });
    ++woken_;
    now_ += d;
    cv_.notify_all();
  }

  // Waits until the thread sleeps; false when it does not within the bound.
  bool wait_asleep() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return asleep_ > woken_; });
  }

  // Lets the sleeping thread wake and waits until it sleeps again: one tick.
  bool tick() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kBound, [&] { return asleep_ > woken_; })) return false;
    auto next = asleep_ + 1;
    ++released_;
    cv_.notify_all();
    return cv_.wait_for(lock, kBound, [&] { return asleep_ >= next; });
  }

  // Lets the sleeping thread wake without waiting for it to sleep again, for
  // the last tick of a capture that ends.
  bool release() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kBound, [&] { return asleep_ > woken_; })) return false;
    ++released_;
    cv_.notify_all();
    return true;
  }

  // Moves the time on by `d` at once; safe from the capture thread too.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

  // Time gone by since the clock was made.
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - kOrigin);
  }

 private:
  static constexpr std::chrono::seconds kBound{10};
  static constexpr Instant kOrigin{std::chrono::hours(1000)};

  std::mutex mu_;
  std::condition_variable cv_;
  Instant now_ = kOrigin;
  std::uint64_t asleep_ = 0;    // sleeps begun
  std::uint64_t woken_ = 0;     // sleeps ended
  std::uint64_t released_ = 0;  // sleeps the test let end
};

}  // namespace pelimo::testing
