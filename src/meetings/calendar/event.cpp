/*
 * Turns an Event into the JSON object handed to callers, keeping attendees in their stored order
 * and giving an empty array when there are none.
 */
#include "meetings/calendar/event.h"

namespace pelimo::calendar {

json::Ordered to_json(const Event& e) {
  json::Ordered attendees = json::Ordered::array();
  for (const auto& p : e.attendees) {
    json::Ordered person = json::Ordered::object();
    person["name"] = p.name;
    person["email"] = p.email;
    attendees.push_back(std::move(person));
  }
  json::Ordered out = json::Ordered::object();
  out["provider"] = e.provider;
  out["id"] = e.id;
  out["title"] = e.title;
  out["start"] = e.start;
  out["end"] = e.end;
  out["attendees"] = std::move(attendees);
  // The key is written even without a link, so readers can test for null.
  out["join_url"] = e.join_url ? json::Ordered(*e.join_url) : json::Ordered(nullptr);
  return out;
}

}  // namespace pelimo::calendar
