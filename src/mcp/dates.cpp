#include "mcp/dates.h"

#include <ctime>
#include <set>

#include <fmt/format.h>

#include "util/clock.h"

namespace pelimo::mcp {

namespace {

// Years beyond this are outside the calendar range that dates are shown in.
constexpr std::int64_t MAX_YEAR = 262'142;

std::optional<std::int64_t> offset_at(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t width) {
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The wall-clock time read as if it were UTC, in seconds.
std::optional<std::int64_t> naive_seconds(std::string_view s) {
  if (s.size() != 10 && s.size() != 16) return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !mo || !d || s[4] != '-' || s[7] != '-') return std::nullopt;
  int h = 0, mi = 0;
  if (s.size() == 16) {
    auto hh = digits(s, 11, 2), mm = digits(s, 14, 2);
    if (!hh || !mm || s[10] != 'T' || s[13] != ':') return std::nullopt;
    h = *hh;
    mi = *mm;
  }
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || h > 23 || mi > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  return days * 86'400 + h * 3'600 + mi * 60;
}

}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text) {
  const auto naive = naive_seconds(text);
  if (!naive) return std::nullopt;
  // Every offset in force within a day either side; each one that maps the
  // wall-clock time back onto itself gives one instant. None: the time was
  // skipped; two: it occurred twice.
  std::set<std::int64_t> instants;
  for (std::int64_t probe : {*naive - 86'400, *naive + 86'400}) {
    const auto off = offset_at(probe);
    if (!off) continue;
    const std::int64_t t = *naive - *off;
    if (offset_at(t) == off) instants.insert(t);
  }
  if (instants.size() != 1) return std::nullopt;
  return *instants.begin() * 1000;
}

std::string date(std::int64_t unix_ms) {
  std::int64_t secs = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  const std::int64_t year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  if (year > MAX_YEAR || year < -MAX_YEAR) return "";
  const std::string y = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", y, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace pelimo::mcp
