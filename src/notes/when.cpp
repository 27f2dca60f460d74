/*
 * Turns a Unix time in milliseconds into calendar fields and formats those as text. The offset is
 * added to the instant first, so the UTC calendar arithmetic that follows yields local fields.
 * Both conversions answer none past the last supported instant, and callers must check for that
 * before formatting.
 */
#include "notes/when.h"

#include <chrono>

#include <fmt/format.h>

namespace pelimo::notes {

namespace {

// 9999-12-31T23:59:59.999Z.
constexpr std::uint64_t LAST_MS = 253'402'300'799'999;

// Indexed by Civil::weekday, so Sunday has to stay first.
constexpr const char* WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::optional<Civil> civil(std::uint64_t ms, std::int64_t offset_seconds) {
  // Checked before the cast and the addition: a value this small fits a signed 64-bit integer with
  // ample room for the offset.
  if (ms > LAST_MS) return std::nullopt;
  const std::int64_t local = static_cast<std::int64_t>(ms) + offset_seconds * 1000;
  // Local midnight of 1 January 1970 may lie before the epoch; that is still a date.
  if (local > static_cast<std::int64_t>(LAST_MS)) return std::nullopt;
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(local)};
  // floor rounds toward the earlier day, where a plain cast would round toward zero. A local value
  // of -3,600,000 becomes 1969-12-31 with 23:00 as its time, so the time of day is never negative.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{at - day};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(time.hours().count());
  c.minute = static_cast<unsigned>(time.minutes().count());
  c.second = static_cast<unsigned>(time.seconds().count());
  c.millis = static_cast<unsigned>(time.subseconds().count());
  c.weekday = weekday(day).c_encoding();
  return c;
}

std::optional<Civil> local_civil(const Clock& clock, std::uint64_t ms) {
  if (ms > LAST_MS) return std::nullopt;
  // The offset is asked for at the note's own instant, not at the current time.
  const Clock::SystemTime at{std::chrono::milliseconds(static_cast<std::int64_t>(ms))};
  return civil(ms, clock.local_offset_seconds(at));
}

std::string long_date(const Civil& c) {
  // The remainders keep both indexes inside their arrays even for fields out of range; a month of
  // 0 wraps round to index 3.
  return fmt::format("{}, {} {}, {:04}", WEEKDAYS[c.weekday % 7], MONTHS[(c.month - 1) % 12], c.day, c.year);
}

std::string date_stamp(const Civil& c) {
  return fmt::format("{:04}-{:02}-{:02} {:02}{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace pelimo::notes
