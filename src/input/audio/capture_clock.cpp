/*
 * Keeps real time for captures that are given no clock; the one shared instance is stateless, so
 * threads can use it concurrently.
 */
#include "input/audio/capture_clock.h"

#include <thread>

namespace pelimo::audio {

CaptureClock::Instant SteadyCaptureClock::now() { return std::chrono::steady_clock::now(); }

void SteadyCaptureClock::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

SteadyCaptureClock& SteadyCaptureClock::instance() {
  static SteadyCaptureClock clock;
  return clock;
}

}  // namespace pelimo::audio
