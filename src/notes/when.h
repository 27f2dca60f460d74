#pragma once
// A note's id is the Unix time in milliseconds at which it began; these turn
// it into calendar fields. Instants beyond the year 9999 have no calendar
// date here, so every text below keeps its four-digit year.
#include <cstdint>
#include <optional>
#include <string>

#include "util/clock.h"

namespace pelimo::notes {

struct Civil {
  int year = 1970;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  unsigned hour = 0, minute = 0, second = 0, millis = 0;
  unsigned weekday = 4;  // 0 = Sunday
};

// The instant `ms` shifted by `offset_seconds`, as calendar fields; none
// beyond 9999-12-31.
std::optional<Civil> civil(std::uint64_t ms, std::int64_t offset_seconds);
// The instant in the clock's local time zone.
std::optional<Civil> local_civil(const Clock& clock, std::uint64_t ms);

// "Tuesday, March 4, 2025": English names whatever the process's locale.
std::string long_date(const Civil& c);
// "2025-03-04 0905": the stamp of export file and folder names.
std::string date_stamp(const Civil& c);

}  // namespace pelimo::notes
