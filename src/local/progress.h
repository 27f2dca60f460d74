#pragma once
// The "model-progress" events of one download, at most one per 200 ms, and
// always one for the report that reaches the total.
#include <cstdint>
#include <mutex>
#include <string>

#include "util/clock.h"

namespace pelimo::platform {
class Shell;
}

namespace pelimo::local {

class ProgressReporter {
 public:
  // The first event may come 200 ms after this moment.
  ProgressReporter(platform::Shell& shell, Clock& clock, std::string model_id);

  // Sends {"done", "id", "total"} to the window "main" when 200 ms have passed
  // since the last event or when `done` equals `total`; otherwise nothing.
  void report(std::uint64_t done, std::uint64_t total);

 private:
  platform::Shell& shell_;
  Clock& clock_;
  const std::string id_;
  std::mutex mu_;
  Clock::SteadyTime last_;
};

}  // namespace pelimo::local
