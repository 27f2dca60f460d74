/*
 * Supplies the time conversions shared by the clocks, the lookup of the local zone's name, and a
 * fake clock that is moved by hand. A local date is made by adding the zone offset to the Unix
 * seconds, rounding down to whole days and turning the day count into a civil date. The zone name
 * comes from the first source that yields a plausible one, and an unusable source just passes the
 * turn to the next. FakeClock guards its state with a mutex, so one thread can move time while
 * another reads it.
 */
#include "util/clock.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace pelimo {

namespace {
// Rounds toward minus infinity where plain division rounds toward zero: -1800 / 86400 is 0, but
// the moment lies in day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

// Howard Hinnant's days-from-civil algorithms.
CivilDate civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and does not
  // shift the other months. Day 0 becomes 719468, which lies in era 4 at day 135080.
  z += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes negative days round down, so -1
  // falls in era -1 and the day within the era is never negative.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: for day 135080 that is (135080 - 92 + 3 - 0) /
  // 365 = 369, so the March-based year is 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on span 153 days. Day 306 of the year gives month 10, counted from
  // March as 0, which is January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 here.
  return {y + (m <= 2), m, d};
}

// The inverse of civil_from_days, by the same March-based eras: 1970-01-01 becomes year 1969, day
// 306, then day 135080 of era 4, and 584388 + 135080 - 719468 = 0. The date is not checked, so the
// caller must pass a real one.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t Clock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

std::string Clock::local_date(SystemTime at) const {
  // Floored so that a fraction of a second before 1970 counts as second -1, not 0. At 00:30 UTC on
  // 1970-01-01 with an offset of -3600, the local second is -1800 and the date 1969-12-31.
  const auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  const auto local = secs + local_offset_seconds(at);
  const auto c = civil_from_days(floor_div(local, 86400));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::int64_t SystemClock::local_offset_seconds(SystemTime at) const {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // If the time cannot be converted, local time is treated as UTC.
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

namespace {

// An IANA zone name as it appears in the zoneinfo tree: "Europe/Berlin",
// "America/Argentina/Buenos_Aires", "Etc/GMT+5", "UTC".
bool zone_like(std::string_view name) {
  // Checks only the shape of the name; whether such a zone exists is not looked up.
  if (name.empty() || name.size() > 64) return false;
  const char first = name.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos || name.back() == '/')
    return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// The zone a path into the zoneinfo tree names ("/usr/share/zoneinfo/posix/Asia/Tokyo").
std::optional<std::string> zone_of_path(std::string_view path) {
  // The last match is used, and 9 is the length of the searched text, so the name starts right
  // after the slash.
  const auto at = path.rfind("zoneinfo/");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + 9);
  for (std::string_view variant : {"posix/", "right/"})
    if (name.starts_with(variant)) name.remove_prefix(variant.size());
  if (!zone_like(name)) return std::nullopt;
  return std::string(name);
}

// TZ as the C library reads it: a leading ":" names a file or a zone; a
// path names a zone only when it lies in the zoneinfo tree.
std::optional<std::string> zone_of_tz(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.starts_with('/')) return zone_of_path(tz);
  if (!zone_like(tz)) return std::nullopt;
  return std::string(tz);
}

}  // namespace

ZoneSources system_zone_sources() {
  ZoneSources sources;
  if (const char* tz = std::getenv("TZ")) sources.tz = tz;
  return sources;
}

std::optional<std::string> read_zone_name(const ZoneSources& from) {
  if (from.tz) {
    // A TZ value that names no zone, such as the rule CET-1CEST,M3.5.0 with its comma and dots,
    // does not end the search.
    if (auto name = zone_of_tz(*from.tz)) return name;
  }
  std::error_code ec;
  // With the error code this does not throw; a localtime that is a plain file or absent sets it
  // and is skipped.
  const auto target = std::filesystem::read_symlink(from.localtime, ec);
  if (!ec) {
    if (auto name = zone_of_path(target.string())) return name;
  }
  std::ifstream in(from.timezone);
  std::string line;
  if (in && std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (zone_like(line)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> SystemClock::zone_name() const { return read_zone_name(system_zone_sources()); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(std::int64_t unix_ms, std::int64_t offset_seconds, std::optional<std::string> zone)
    : unix_ms_(unix_ms), offset_(offset_seconds), zone_(std::move(zone)) {}

Clock::SystemTime FakeClock::now() const {
  std::lock_guard lock(mu_);
  return SystemTime(std::chrono::milliseconds(unix_ms_));
}

Clock::SteadyTime FakeClock::steady_now() const {
  std::lock_guard lock(mu_);
  return SteadyTime(steady_);
}

std::int64_t FakeClock::local_offset_seconds(SystemTime) const {
  std::lock_guard lock(mu_);
  return offset_;
}

std::optional<std::string> FakeClock::zone_name() const {
  std::lock_guard lock(mu_);
  return zone_;
}

// Moves the wall clock and the steady clock together, as real elapsed time does.
void FakeClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mu_);
  unix_ms_ += by.count();
  steady_ += by;
}

// Leaves the steady clock alone, like a correction of the system time, so measured intervals do
// not jump.
void FakeClock::set_unix_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  unix_ms_ = ms;
}

void FakeClock::set_offset_seconds(std::int64_t s) {
  std::lock_guard lock(mu_);
  offset_ = s;
}

}  // namespace pelimo
