#pragma once
// Dates as the tools take and show them, in the computer's local time zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelimo::mcp {

// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD" (taken at 00:00) in local time, as Unix
// milliseconds. Any other form is not a date, and neither is a local time
// that occurs twice or not at all around a daylight-saving change.
std::optional<std::int64_t> parse_date(std::string_view text);

// The instant as local "YYYY-MM-DD HH:MM"; empty outside the calendar range.
std::string date(std::int64_t unix_ms);

}  // namespace pelimo::mcp
