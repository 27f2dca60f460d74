#pragma once
// Upcoming events from every connected calendar, merged into one list sorted
// by start. A provider that cannot be read is logged and contributes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "meetings/calendar/event.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::calendar {

// From 30 minutes ago to now plus the hours (24 when none, at most 336).
struct Window {
  std::int64_t now = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};
Window window_of(std::int64_t now_ms, std::optional<std::uint32_t> hours);

// A bearer token for "google" or "microsoft": the cached one while valid,
// else one traded for the stored refresh token.
boost::asio::awaitable<Result<std::string>> access_token(cloud::HttpClient& client, std::string provider,
                                                         const Clock& clock);

// One provider's answer ("items" of Google, "value" of Graph) as events.
std::vector<Event> google_events(const json::Value& items, std::string_view account_email);
std::vector<Event> microsoft_events(const json::Value& value, std::string_view account_email);

boost::asio::awaitable<Result<std::vector<Event>>> fetch_oauth(cloud::HttpClient& client, std::string provider,
                                                               Window window, const Clock& clock);
boost::asio::awaitable<Result<std::vector<Event>>> fetch_icloud(cloud::HttpClient& client, Window window);

// Drops what ended and began 30 minutes ago or earlier, sorts by start
// (stable) and drops a neighbour with the same start and the same title
// ignoring ASCII case.
std::vector<Event> merge(std::vector<Event> events, std::int64_t now_ms);

// The whole read; never fails.
boost::asio::awaitable<std::vector<Event>> calendar_upcoming(cloud::HttpClient& client, const Clock& clock,
                                                             std::optional<std::uint32_t> hours);

}  // namespace pelimo::calendar
