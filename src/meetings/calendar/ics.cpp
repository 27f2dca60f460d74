/*
 * Reads iCalendar text in one pass and builds Events from it. Folded lines are joined first; then
 * each line is split into name, parameters and value, and the property is collected into an Open
 * record between BEGIN:VEVENT and END:VEVENT. Decisions that need the whole event, such as
 * dropping it or choosing its join link, wait for close(), because properties may come in any
 * order.
 */
#include "meetings/calendar/ics.h"

#include <optional>

#include "meetings/calendar/join_links.h"
#include "meetings/calendar/times.h"
#include "util/unicode.h"

namespace pelimo::calendar {

namespace {

// The event between BEGIN:VEVENT and END:VEVENT while it is read.
struct Open {
  // Start and end are optional here, unlike in Event, so that a missing time can be told from a
  // time of zero.
  Event event;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  bool declined = false;
  std::string link_text;
};

std::string_view strip_prefixes(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

void attendee(Open& open, std::string_view key, std::string_view value, std::string_view account) {
  // Only the all-lower and all-upper spellings of the scheme are removed; a value without either
  // is used as it stands.
  const std::string_view email = strip_prefixes(strip_prefixes(value, "mailto:"), "MAILTO:");
  std::string_view name;
  std::size_t start = 0;
  for (;;) {
    // Walks the parameters between semicolons: in "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED" the second
    // part gives the name "Ann". Without a CN the name stays empty.
    const auto semi = key.find(';', start);
    const std::string_view part = key.substr(start, semi == std::string_view::npos ? semi : semi - start);
    if (part.starts_with("CN=")) {
      name = strip_quotes(part.substr(3));
      break;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // The account's own entry only decides whether the event was declined. Other people are listed
  // whatever their reply.
  if (iequals_ascii(email, account)) {
    if (key.find("PARTSTAT=DECLINED") != std::string_view::npos) open.declined = true;
    return;
  }
  open.event.attendees.push_back(Person{std::string(name), std::string(email)});
}

std::optional<Event> close(Open open) {
  if (!open.start || *open.start <= 0 || open.declined) return std::nullopt;
  Event e = std::move(open.event);
  e.start = *open.start;
  // Without a usable end the event gets zero length, ending when it starts.
  e.end = open.end && *open.end != 0 ? *open.end : e.start;
  if (e.title.empty()) e.title = "Untitled event";
  e.join_url = find_join_url(open.link_text);
  return e;
}

}  // namespace

std::vector<Event> ics_events(std::string_view input, std::string_view account_email) {
  std::string unfolded(input);
  // The "\r\n" forms must come first. Removing "\n " from "\r\n " would leave a stray carriage
  // return inside the joined line.
  for (std::string_view fold : {"\r\n ", "\r\n\t", "\n ", "\n\t"}) unfolded = text::replace_all(unfolded, fold, "");

  std::vector<Event> out;
  std::optional<Open> open;
  std::size_t pos = 0;
  const std::string_view all = unfolded;
  // A last line without a line feed is still read: lf becomes the size, and pos then passes it and
  // ends the loop.
  while (pos <= all.size()) {
    auto lf = all.find('\n', pos);
    if (lf == std::string_view::npos) lf = all.size();
    std::string_view line = all.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    // "DTSTART;VALUE=DATE:20300102" gives the key "DTSTART;VALUE=DATE", the value "20300102" and
    // the name "DTSTART". A line without a colon is all key, with an empty value.
    const auto colon = line.find(':');
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    const std::string_view name = key.substr(0, key.find(';'));

    if (name == "BEGIN") {
      if (value == "VEVENT") {
        // A new BEGIN:VEVENT discards an event that was never ended.
        open.emplace();
        open->event.provider = "icloud";
      }
      continue;
    }
    if (!open) continue;
    if (name == "END") {
      // The END of another component nested in the event leaves the event open.
      if (value == "VEVENT") {
        if (auto e = close(std::move(*open))) out.push_back(std::move(*e));
        open.reset();
      }
    } else if (name == "UID") {
      open->event.id = std::string(value);
    } else if (name == "SUMMARY") {
      // Undoes the text escapes, so "Plan\, review" becomes "Plan, review"; an escaped line break
      // becomes a space to keep the title on one line.
      std::string title = text::replace_all(value, "\\,", ",");
      title = text::replace_all(title, "\\;", ";");
      open->event.title = text::replace_all(title, "\\n", " ");
    } else if (name == "DTSTART") {
      open->start = ics_date_time(value);
    } else if (name == "DTEND") {
      open->end = ics_date_time(value);
    } else if (name == "ATTENDEE") {
      attendee(*open, key, value, account_email);
    } else if (name == "URL" || name == "LOCATION" || name == "DESCRIPTION" ||
               name == "X-APPLE-TRAVEL-ADVISORY-BEHAVIOR") {
      // The leading space keeps values of separate properties from running together into one word,
      // and the escaped "\n" must become a space because find_join_url would not split there.
      open->link_text += " " + text::replace_all(value, "\\n", " ");
    }
  }
  return out;
}

}  // namespace pelimo::calendar
