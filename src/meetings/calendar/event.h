#pragma once
// An upcoming calendar event as the pages and the meeting prompt see it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace pelimo::calendar {

// One attendee; either field may be empty.
struct Person {
  std::string name;
  std::string email;
  bool operator==(const Person&) const = default;
};

struct Event {
  std::string provider;  // "google", "microsoft" or "icloud"
  std::string id;
  std::string title;
  std::int64_t start = 0;  // Unix milliseconds, UTC
  std::int64_t end = 0;
  std::vector<Person> attendees;  // never the account itself
  std::optional<std::string> join_url;
  bool operator==(const Event&) const = default;
};

// {"provider", "id", "title", "start", "end", "attendees": [{"name", "email"}], "join_url": text or null}
json::Ordered to_json(const Event& event);

}  // namespace pelimo::calendar
