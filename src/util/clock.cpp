#include "util/clock.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace pelimo {

namespace {
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

// Howard Hinnant's days-from-civil algorithms.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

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
  const auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  const auto local = secs + local_offset_seconds(at);
  const auto c = civil_from_days(floor_div(local, 86400));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::int64_t SystemClock::local_offset_seconds(SystemTime at) const {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::string SystemClock::zone_name() const {
  // /etc/localtime is a link into the zoneinfo tree on Debian; /etc/timezone names it too.
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string s = target.string();
    const auto pos = s.find("zoneinfo/");
    if (pos != std::string::npos) return s.substr(pos + 9);
  }
  std::ifstream in("/etc/timezone");
  std::string name;
  if (in && std::getline(in, name) && !name.empty()) return name;
  return "UTC";
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(std::int64_t unix_ms, std::int64_t offset_seconds, std::string zone)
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

std::string FakeClock::zone_name() const {
  std::lock_guard lock(mu_);
  return zone_;
}

void FakeClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mu_);
  unix_ms_ += by.count();
  steady_ += by;
}

void FakeClock::set_unix_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  unix_ms_ = ms;
}

void FakeClock::set_offset_seconds(std::int64_t s) {
  std::lock_guard lock(mu_);
  offset_ = s;
}

}  // namespace pelimo
