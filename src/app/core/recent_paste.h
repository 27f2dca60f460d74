#pragma once
// The last paste: its text, the process it went to and when. Voice commands
// and the leading-space rule count it while it is at most 120 s old; the
// paste service reads from it what a spoken "delete that" takes back.
#include <chrono>
#include <cstdint>
#include <string>

namespace pelimo::app {

struct RecentPaste {
  std::string text;
  std::int64_t pid = 0;
  std::chrono::steady_clock::time_point at{};
};

}  // namespace pelimo::app
