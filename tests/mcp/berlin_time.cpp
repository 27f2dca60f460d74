// Every test of this binary runs in Berlin's local time, which has a
// daylight-saving gap in March and an overlap in October.
#include <cstdlib>
#include <ctime>

namespace {
const bool in_berlin = [] {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  return true;
}();
}  // namespace
