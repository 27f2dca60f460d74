// Dates in local time (the binary runs in Europe/Berlin).
#include <gtest/gtest.h>

#include "mcp/dates.h"

namespace pelimo::mcp {
namespace {

TEST(ParseDate, Table) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-03-05", 1709593200000},        // midnight in winter time
      {"2024-07-01T12:34", 1719830040000},  // summer time
      {"2024-02-29", 1709161200000},
      {"1970-01-01", -3600000},             // before the epoch is still a date
      {"2024-03-31T01:59", 1711846740000},  // just before the spring gap
      {"2024-03-31T02:30", std::nullopt},   // skipped by the change to summer time
      {"2024-03-31T03:00", 1711846800000},
      {"2024-10-27T01:59", 1729987140000},
      {"2024-10-27T02:30", std::nullopt},   // occurs twice at the change back
      {"2024-10-27T03:00", 1729994400000},
      {"2024-03-05T10:00:00", std::nullopt},  // seconds
      {"2024-03-05T10:00Z", std::nullopt},    // a zone
      {"2024-03-05T10:00+01:00", std::nullopt},
      {"2024-03-05 10:00", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-05T24:00", std::nullopt},
      {"2024-3-5", std::nullopt},
      {" 2024-03-05", std::nullopt},
      {"5 March 2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_date(text), want) << text;
}

TEST(ShownDate, LocalTimeToTheMinute) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1709593200000, "2024-03-05 00:00"},
      {1719830040000 + 59'999, "2024-07-01 12:34"},
      {1729987140000, "2024-10-27 01:59"},
      {1729994400000 - 1, "2024-10-27 02:59"},  // second pass through 02:xx, winter time
      {-1, "1970-01-01 00:59"},                 // rounds down, not toward zero
      {0, "1970-01-01 01:00"},
      {INT64_MAX, ""},                          // beyond the calendar
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(date(ms), want) << ms;
}

}  // namespace
}  // namespace pelimo::mcp
