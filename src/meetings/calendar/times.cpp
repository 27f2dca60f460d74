/*
 * Converts between Unix milliseconds and the date texts of the calendars. Writing goes through
 * utc_fields(), which splits an instant into its fields. Reading first checks the text's shape at
 * fixed offsets and then leaves the ranges and the arithmetic to civil_ms(). A text that doesn't
 * fit gives none, never a partly read instant.
 */
#include "meetings/calendar/times.h"

#include <fmt/format.h>

#include "util/clock.h"

namespace pelimo::calendar {

namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

struct Fields {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

std::optional<Fields> utc_fields(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  // Division truncates towards zero, so -1 ms gives second 0 with remainder -1; stepping back
  // gives second -1, which is 23:59:59 on the last day of 1969.
  if (unix_ms % 1000 < 0) --seconds;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // The same correction for days: second -1 becomes day -1 with 86399 seconds into it.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate d = civil_from_days(days);
  if (d.year < 0 || d.year > 9999) return std::nullopt;
  const auto r = static_cast<unsigned>(rest);
  return Fields{d.year, d.month, d.day, r / 3600, r / 60 % 60, r % 60};
}

// Accepts digits only, no sign or space. The callers pass at most four characters, so v cannot
// overflow.
std::optional<unsigned> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// Reads the fixed-width fields at the given offsets; none when one is not
// digits or the date does not exist.
std::optional<std::int64_t> civil_ms(std::string_view y, std::string_view mo, std::string_view d, std::string_view h,
                                     std::string_view mi, std::string_view s) {
  const auto year = digits(y), month = digits(mo), day = digits(d);
  const auto hour = digits(h), minute = digits(mi), second = digits(s);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds; 23:59:60 then equals 00:00:00 of the next day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // Converting back catches what the range check lets through: 31 April passes it but does not
  // come back as 31 April.
  const CivilDate back = civil_from_days(days);
  if (back.month != *month || back.day != *day) return std::nullopt;  // the 30th of February and the like
  return days * MS_PER_DAY + ((*hour * 60 + *minute) * 60 + *second) * std::int64_t{1000};
}

// "YYYY-MM-DDTHH:MM:SS" at the start of the text.
std::optional<std::int64_t> dashed(std::string_view v, bool lower_t) {
  // The length is tested first, which keeps every index and substr() below inside the text. What
  // follows the 19th character is left to the caller.
  if (v.size() < 19 || v[4] != '-' || v[7] != '-' || v[13] != ':' || v[16] != ':') return std::nullopt;
  if (!(v[10] == 'T' || (lower_t && v[10] == 't'))) return std::nullopt;
  return civil_ms(v.substr(0, 4), v.substr(5, 2), v.substr(8, 2), v.substr(11, 2), v.substr(14, 2), v.substr(17, 2));
}

}  // namespace

std::string ics_utc(std::int64_t unix_ms) {
  const auto f = utc_fields(unix_ms);
  if (!f) return "";
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", f->year, f->month, f->day, f->hour, f->minute, f->second);
}

std::string iso(std::int64_t unix_ms) {
  const auto f = utc_fields(unix_ms);
  if (!f) return "";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f->year, f->month, f->day, f->hour, f->minute, f->second);
}

std::optional<std::int64_t> ics_date_time(std::string_view v) {
  while (v.ends_with('Z')) v.remove_suffix(1);
  if (v.size() != 15 || v[8] != 'T') return std::nullopt;
  return civil_ms(v.substr(0, 4), v.substr(4, 2), v.substr(6, 2), v.substr(9, 2), v.substr(11, 2), v.substr(13, 2));
}

std::optional<std::int64_t> rfc3339(std::string_view v) {
  auto base = dashed(v, true);
  if (!base) return std::nullopt;
  std::size_t i = 19;
  std::int64_t ms = 0;
  if (i < v.size() && v[i] == '.') {
    std::size_t j = i + 1;
    int scale = 100;
    while (j < v.size() && v[j] >= '0' && v[j] <= '9') {
      // The digits weigh 100, 10 and 1, then nothing: ".5" adds 500 ms and ".1239" adds 123.
      // Further digits are still consumed so that the zone is found behind them.
      if (scale > 0) ms += (v[j] - '0') * scale;
      scale /= 10;
      ++j;
    }
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  const std::string_view zone = v.substr(i);
  if (zone == "Z" || zone == "z") return *base + ms;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const auto hh = digits(zone.substr(1, 2)), mm = digits(zone.substr(4, 2));
  if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
  const std::int64_t offset = (*hh * 60 + *mm) * std::int64_t{60'000};
  // The offset is how far local time is ahead of UTC, so it is taken off: 09:30 at +02:00 is 07:30
  // UTC.
  return *base + ms - (zone[0] == '+' ? offset : -offset);
}

std::optional<std::int64_t> graph_date_time(std::string_view v) {
  v = v.substr(0, v.find('.'));
  // Exactly 19 characters may remain, so a text with "Z" or an offset directly after the seconds
  // is refused.
  if (v.size() != 19) return std::nullopt;
  return dashed(v, false);
}

}  // namespace pelimo::calendar
