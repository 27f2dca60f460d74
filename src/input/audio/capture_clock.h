#pragma once
// The time a capture thread keeps: a monotonic instant and a sleep between
// ticks. Injected so that tests step a capture by hand instead of sleeping.
#include <chrono>

namespace pelimo::audio {

class CaptureClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~CaptureClock() = default;
  virtual Instant now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The steady clock and a real sleep of the calling thread.
class SteadyCaptureClock final : public CaptureClock {
 public:
  Instant now() override;
  void sleep(std::chrono::milliseconds d) override;

  static SteadyCaptureClock& instance();
};

}  // namespace pelimo::audio
