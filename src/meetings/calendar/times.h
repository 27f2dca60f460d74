#pragma once
// The date-time texts of the calendar providers, read and written in UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelimo::calendar {

// "%Y%m%dT%H%M%SZ" (iCalendar), whole seconds rounded towards the past; the
// empty text for instants outside the years 0000 to 9999.
std::string ics_utc(std::int64_t unix_ms);
// "%Y-%m-%dT%H:%M:%SZ", likewise.
std::string iso(std::int64_t unix_ms);

// An iCalendar date-time "20240501T093000" with any number of trailing "Z"s,
// read as UTC; none for anything else (a date without a time included).
std::optional<std::int64_t> ics_date_time(std::string_view value);

// An RFC 3339 date-time with its offset ("2024-05-01T09:30:00+02:00",
// "...Z", fractions allowed).
std::optional<std::int64_t> rfc3339(std::string_view value);

// "%Y-%m-%dT%H:%M:%S" read as UTC, after cutting the text at its first "."
// (Microsoft Graph's form when asked for UTC).
std::optional<std::int64_t> graph_date_time(std::string_view value);

}  // namespace pelimo::calendar
