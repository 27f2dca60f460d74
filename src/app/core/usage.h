#pragma once
// Usage statistics over the life of the installation and per local day, and
// the usage report taken from them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::settings {

// Days kept in "daily".
inline constexpr std::size_t USAGE_DAYS_KEPT = 400;
// The lifetime word counts that are announced when crossed.
inline constexpr std::uint64_t WORD_MILESTONES[] = {1'000,   5'000,   10'000,  25'000,   50'000,
                                                     100'000, 250'000, 500'000, 1'000'000};

struct DayStats {
  std::uint64_t words = 0;
  std::uint64_t dictations = 0;
  double seconds = 0;
  std::map<std::string, std::uint64_t> kinds;  // words per usage kind
  std::uint64_t night = 0;  // words in local hours 22 to 4
  std::uint64_t early = 0;  // words in local hours 5 to 7
  std::uint64_t commands = 0;
  double meeting_seconds = 0;
  double thinking_seconds = 0;

  bool operator==(const DayStats&) const = default;
};

// One usage report; never stored. A report that does not reach the service
// is given back with `Usage::report_failed`.
struct UsageReport {
  std::uint64_t words = 0;
  std::uint64_t dictations = 0;
  double seconds = 0;
  std::map<std::string, DayStats> days;  // by day key "%Y-%m-%d"
  bool full = false;

  bool operator==(const UsageReport&) const = default;
};

struct Usage {
  std::uint64_t dictations = 0;
  std::uint64_t words = 0;
  double audio_seconds = 0;
  double transcribe_cost = 0;
  double cleanup_cost = 0;
  std::map<std::string, DayStats> daily;  // by day key "%Y-%m-%d"
  std::set<std::string> unsent;           // days changed since the last report
  bool reported = false;                  // a report has been taken

  // Counts one dictation delivered on `day` at local `hour` (0..23). Answers
  // the largest word milestone crossed, if any.
  std::optional<std::uint64_t> record(std::string_view day, std::string_view kind,
                                      std::uint64_t words, double seconds, std::uint32_t hour,
                                      bool command);
  // Counts a finished note's whole seconds on `day`: "thinking" notes as
  // thinking seconds, every other kind as meeting seconds. Nothing for 0.
  void add_note_seconds(std::string_view day, std::string_view note_kind, std::uint64_t seconds);
  // Keeps at most 400 days, dropping the earliest (also from "unsent").
  void trim();
  // The next report, marking its days as sent; none when nothing is unsent.
  std::optional<UsageReport> take_report();
  // Gives back a report that was not delivered.
  void report_failed(const UsageReport& report);

  bool operator==(const Usage&) const = default;
};

json::Ordered to_json(const DayStats& d);
json::Value to_value(const DayStats& d);
json::Ordered to_json(const Usage& u);
json::Value to_value(const Usage& u);
// Every key may be missing; counters must be non-negative integers.
Result<DayStats> read_day_stats(const json::Value& v);
Result<Usage> read_usage(const json::Value& v);

}  // namespace pelimo::settings
