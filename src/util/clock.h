#pragma once
// Injectable time: the system clock, a monotonic clock and the local time zone.
// Logic takes a Clock& so tests drive time without sleeping.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace pelimo {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  virtual SteadyTime steady_now() const = 0;
  // Offset of local time from UTC at `at`, in seconds (east positive).
  virtual std::int64_t local_offset_seconds(SystemTime at) const = 0;
  // The IANA name of the local time zone ("Europe/Berlin"), or none when it cannot be read.
  virtual std::optional<std::string> zone_name() const = 0;

  // Unix milliseconds of now().
  std::int64_t unix_ms() const;
  // The local date of `at` as "%Y-%m-%d".
  std::string local_date(SystemTime at) const;
  std::string local_date() const { return local_date(now()); }
};

// The real clocks and the process's local time zone.
class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t local_offset_seconds(SystemTime at) const override;
  // Read afresh on every call, as the desktop reads it (read_zone_name).
  std::optional<std::string> zone_name() const override;

  static SystemClock& instance();
};

// A clock that moves only when told to; a fixed offset stands for the time zone.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 1'700'000'000'000, std::int64_t offset_seconds = 0,
                     std::optional<std::string> zone = "UTC");

  SystemTime now() const override;
  SteadyTime steady_now() const override;
  std::int64_t local_offset_seconds(SystemTime) const override;
  std::optional<std::string> zone_name() const override;

  void advance(std::chrono::milliseconds by);
  void set_unix_ms(std::int64_t ms);
  void set_offset_seconds(std::int64_t s);

 private:
  mutable std::mutex mu_;
  std::int64_t unix_ms_;
  std::chrono::milliseconds steady_{0};
  std::int64_t offset_;
  std::optional<std::string> zone_;
};

// Where the local time zone's name is found, in the order the desktop reads
// them: the TZ variable, the target of the /etc/localtime link into the
// zoneinfo tree, the first line of /etc/timezone.
struct ZoneSources {
  std::optional<std::string> tz;  // the TZ variable, when set
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone = "/etc/timezone";
};
// The process's own sources (TZ from its environment).
ZoneSources system_zone_sources();
// The first IANA zone name the sources give; none when none gives one.
std::optional<std::string> read_zone_name(const ZoneSources& from);

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(std::int64_t days);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace pelimo
