/*
 * Gathers the events of one time window from the connected calendars into a single sorted list.
 * calendar_upcoming() fixes the window, asks the providers one after another and hands everything
 * to merge(). Google and Microsoft share fetch_oauth(), which gets a token from access_token() and
 * lets google_events() or microsoft_events() turn the JSON into Events; fetch_icloud() sends
 * CalDAV reports instead. A provider that fails is logged and passed over, so the events of the
 * others still arrive.
 */
#include "meetings/calendar/upcoming.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "cloud/rest/http_client.h"
#include "meetings/calendar/caldav_xml.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/icloud.h"
#include "meetings/calendar/ics.h"
#include "meetings/calendar/join_links.h"
#include "meetings/calendar/providers.h"
#include "meetings/calendar/times.h"
#include "meetings/calendar/token.h"
#include "util/log.h"
#include "util/unicode.h"

namespace pelimo::calendar {

namespace {

// How long after its start an event still counts as upcoming. window_of() and merge() both use it,
// so what is requested and what is kept stay in step.
constexpr std::int64_t HALF_HOUR_MS = 1'800'000;

using json::member;
// Gives nullptr when either level is missing. text_of() and is_true() accept nullptr, so the
// look-ups can be nested without tests in between.
const json::Value* path(const json::Value& v, const char* a, const char* b) {
  const auto* m = member(v, a);
  return m ? member(*m, b) : nullptr;
}
std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
// Only a JSON true counts; a missing member or the text "true" does not.
bool is_true(const json::Value* v) { return v && v->is_boolean() && v->get<bool>(); }
std::string email_of(const json::Value& item) { return text_of(member(item, "email")).value_or(""); }

bool iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// {0} and {1} are the window's start and end, each used twice. The text goes through fmt, so any
// literal brace added to it would have to be doubled. The expand element asks the server to send
// recurring events as single occurrences within the window.
const std::string REPORT_TEMPLATE =
    R"(<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-data><c:expand start="{0}" end="{1}"/></c:calendar-data></d:prop><c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start="{0}" end="{1}"/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>)";

}  // namespace

Window window_of(std::int64_t now_ms, std::optional<std::uint32_t> hours) {
  // Without hours the window reaches 24 hours ahead. More than 336 hours are cut to 14 days, so
  // 1000 gives 336 * 3,600,000 = 1,209,600,000 ms. The arithmetic is done in 64 bits.
  const std::int64_t horizon = hours ? std::min<std::int64_t>(*hours, 336) * 3'600'000 : 86'400'000;
  return Window{now_ms, now_ms - HALF_HOUR_MS, now_ms + horizon};
}

// Answers the remembered access token if there is one, else trades the stored refresh token for a
// new one. Clock and client are held by reference across the request and must outlive it.
boost::asio::awaitable<Result<std::string>> access_token(cloud::HttpClient& client, std::string provider,
                                                         const Clock& clock) {
  if (auto cached = cached_access(provider, clock)) co_return *cached;
  const auto config = oauth_config(provider);
  if (!config || blank(config->client_id)) co_return Error("unavailable");

  // Read before the stored item: if the connection changes between the two calls or during the
  // request, the number is out of date and the writes below are refused.
  const std::uint64_t since = generation(provider);
  auto item = stored(provider);
  const auto refresh = item ? text_of(member(*item, "refresh_token")) : std::nullopt;
  if (!refresh) co_return Error("not connected");

  Pairs pairs = {{"grant_type", "refresh_token"}, {"refresh_token", *refresh}};
  auto refreshing = token_request(client, *config, std::move(pairs));
  auto answer = co_await std::move(refreshing);
  if (!answer) co_return answer.error();
  const auto token = text_of(member(*answer, "access_token"));
  if (!token) co_return Error("The calendar sign-in expired. Connect it again.");

  // A disconnect (or a new connection) while the request ran wins: nothing is written back.
  if (const auto rotated = text_of(member(*answer, "refresh_token")); rotated && *rotated != *refresh) {
    (*item)["refresh_token"] = *rotated;
    // The item is the record read above with only its refresh token replaced, so the account's
    // address in it is kept.
    store_if_unchanged(provider, *item, since);
  }
  // The token goes back to the caller even when it isn't remembered because the connection
  // changed.
  remember_access_if_unchanged(provider, *token, expires_in_of(*answer), clock, since);
  co_return *token;
}

std::vector<Event> google_events(const json::Value& items, std::string_view account) {
  std::vector<Event> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // A missing status compares unequal to the text, so such an event is kept.
    if (text_of(member(item, "status")) == "cancelled") continue;
    const auto start_text = text_of(path(item, "start", "dateTime"));
    const auto start = start_text ? rfc3339(*start_text) : std::nullopt;
    // Google gives all-day events a "date" instead of a "dateTime", so they have no start here and
    // are left out.
    if (!start) continue;
    const auto end_text = text_of(path(item, "end", "dateTime"));
    const auto end = end_text ? rfc3339(*end_text) : std::nullopt;

    const json::Value* attendees = member(item, "attendees");
    const bool list = attendees && attendees->is_array();
    bool declined = false;
    // Only the user's own refusal drops the event; that of another guest does not.
    if (list)
      for (const auto& a : *attendees)
        if (is_true(member(a, "self")) && text_of(member(a, "responseStatus")) == "declined") declined = true;
    if (declined) continue;

    Event e;
    e.provider = "google";
    e.id = text_of(member(item, "id")).value_or("");
    e.title = text_of(member(item, "summary")).value_or("Untitled event");
    e.start = *start;
    // An event without a readable end is treated as ending when it starts.
    e.end = end.value_or(*start);
    if (list) {
      for (const auto& a : *attendees) {
        if (is_true(member(a, "self")) || is_true(member(a, "resource"))) continue;
        Person p{text_of(member(a, "displayName")).value_or(""), email_of(a)};
        // Catches the user's own entry by its address when it isn't marked "self".
        if (iequals(p.email, account)) continue;
        e.attendees.push_back(std::move(p));
      }
    }
    // The join link is taken from the first source that has one: hangoutLink, then the
    // conference's video entry point, then a link found in the location or description.
    if (auto hangout = text_of(member(item, "hangoutLink"))) {
      e.join_url = *hangout;
    } else {
      std::optional<std::string> video;
      if (const auto* points = path(item, "conferenceData", "entryPoints"); points && points->is_array()) {
        for (const auto& p : *points) {
          if (text_of(member(p, "entryPointType")) != "video") continue;
          video = text_of(member(p, "uri"));
          // The first video entry decides. If it has no "uri", video stays empty and the text
          // search takes over.
          break;
        }
      }
      if (video) {
        e.join_url = *video;
      } else {
        // The space keeps a link at the end of the location from running into the description.
        e.join_url = find_join_url(text_of(member(item, "location")).value_or("") + " " +
                                   text_of(member(item, "description")).value_or(""));
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Event> microsoft_events(const json::Value& value, std::string_view account) {
  std::vector<Event> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    // Graph gives all-day events a dateTime as well, so they must be recognised by their flag.
    if (is_true(member(item, "isCancelled")) || is_true(member(item, "isAllDay")) ||
        text_of(path(item, "responseStatus", "response")) == "declined")
      continue;
    const auto start_text = text_of(path(item, "start", "dateTime"));
    // The text is read as UTC, which relies on the "Prefer" header that fetch_oauth() sends.
    const auto start = start_text ? graph_date_time(*start_text) : std::nullopt;
    if (!start) continue;
    const auto end_text = text_of(path(item, "end", "dateTime"));
    const auto end = end_text ? graph_date_time(*end_text) : std::nullopt;

    Event e;
    e.provider = "microsoft";
    e.id = text_of(member(item, "id")).value_or("");
    e.title = text_of(member(item, "subject")).value_or("Untitled event");
    e.start = *start;
    e.end = end.value_or(*start);
    if (const auto* attendees = member(item, "attendees"); attendees && attendees->is_array()) {
      for (const auto& a : *attendees) {
        if (text_of(member(a, "type")) == "resource") continue;
        Person p{text_of(path(a, "emailAddress", "name")).value_or(""),
                 text_of(path(a, "emailAddress", "address")).value_or("")};
        if (iequals(p.email, account)) continue;
        e.attendees.push_back(std::move(p));
      }
    }
    if (auto join = text_of(path(item, "onlineMeeting", "joinUrl"))) {
      e.join_url = *join;
    } else {
      e.join_url = find_join_url(text_of(path(item, "location", "displayName")).value_or(""));
    }
    out.push_back(std::move(e));
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<Event>>> fetch_oauth(cloud::HttpClient& client, std::string provider,
                                                               Window window, const Clock& clock) {
  auto getting_token = access_token(client, provider, clock);
  auto token = co_await std::move(getting_token);
  if (!token) co_return token.error();
  const auto item = stored(provider);
  // Passed on so that the user is left out of the attendees; empty when no address is stored.
  const std::string account = item ? text_of(member(*item, "email")).value_or("") : std::string();

  const Endpoints where = endpoints();
  cloud::HttpRequest request;
  request.headers = {{"Authorization", "Bearer " + *token}};
  // Google and Graph are bounded like every other calendar request.
  request.timeout = std::chrono::seconds(20);
  if (provider == "google") {
    // singleEvents makes Google send the occurrences of a recurring event one by one, and it
    // accepts ordering by startTime only together with it.
    request.url = where.google_api + "/calendar/v3/calendars/primary/events?" +
                  form({{"timeMin", iso(window.from)},
                        {"timeMax", iso(window.to)},
                        {"singleEvents", "true"},
                        {"orderBy", "startTime"},
                        {"maxResults", "50"}});
  } else {
    // calendarView already lists single occurrences. "$select" names the members
    // microsoft_events() reads, so a new one read there must be added here too.
    request.url = where.microsoft_graph + "/v1.0/me/calendarView?" +
                  form({{"startDateTime", iso(window.from)},
                        {"endDateTime", iso(window.to)},
                        {"$select",
                         "id,subject,start,end,attendees,onlineMeeting,location,isCancelled,isAllDay,"
                         "responseStatus"},
                        {"$orderby", "start/dateTime"},
                        {"$top", "50"}});
    request.headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
  }
  auto outcome = co_await client.send(std::move(request));
  if (!outcome) co_return outcome.error();
  // Tested before parsing, so a broken connection is reported as such and not as bad JSON.
  if (!outcome->body_complete) co_return Error("the connection closed before the whole answer arrived");
  auto answer = json::parse(outcome->body);
  if (!answer) co_return Error(fmt::format("error decoding response body: {}", answer.error().sentence()));
  if (provider == "google") {
    const auto* items = member(*answer, "items");
    co_return items ? google_events(*items, account) : std::vector<Event>{};
  }
  const auto* value = member(*answer, "value");
  co_return value ? microsoft_events(*value, account) : std::vector<Event>{};
}

boost::asio::awaitable<Result<std::vector<Event>>> fetch_icloud(cloud::HttpClient& client, Window window) {
  const auto item = stored("icloud");
  if (!item) co_return Error("not connected");
  const std::string email = text_of(member(*item, "email")).value_or("");
  const std::string password = text_of(member(*item, "password")).value_or("");

  std::vector<std::string> calendars;
  // Discovery runs only when the stored list is missing or empty, and its result isn't written
  // back here.
  if (const auto* listed = member(*item, "calendars"); listed && listed->is_array() && !listed->empty()) {
    for (const auto& c : *listed)
      if (c.is_string()) calendars.push_back(c.get<std::string>());
  } else {
    auto discovering = icloud_calendars(client, email, password);
    auto found = co_await std::move(discovering);
    if (!found) co_return found.error();
    calendars = std::move(found).value();
  }

  // The template is an ordinary string rather than a compile-time constant, so fmt needs runtime()
  // to accept it.
  const std::string body = fmt::format(fmt::runtime(REPORT_TEMPLATE), ics_utc(window.from), ics_utc(window.to));
  std::vector<Event> events;
  for (const auto& address : calendars) {
    auto reading = dav(client, {"REPORT", address, "1", body}, email, password);
    auto answer = co_await std::move(reading);
    if (!answer) {
      log::write(fmt::format("calendar: an iCloud calendar couldn't be read: {}", answer.error().sentence()));
      // One unreadable calendar costs only its own events, while a failed discovery above ends the
      // whole fetch.
      continue;
    }
    // The iCalendar text is embedded in XML, so its escapes are undone before ics_events() parses
    // it.
    for (const auto& data : elements(*answer, "calendar-data"))
      for (auto& e : ics_events(unescape(data), email)) events.push_back(std::move(e));
  }
  co_return events;
}

std::vector<Event> merge(std::vector<Event> events, std::int64_t now_ms) {
  // Keeps what is still running or began less than half an hour ago. At 10:00, an event from 9:00
  // to 9:45 goes, while one from 9:40 to 9:50 stays.
  std::erase_if(events, [now_ms](const Event& e) { return !(e.end > now_ms || e.start > now_ms - HALF_HOUR_MS); });
  // A stable sort keeps events with the same start in the order they were fetched, which decides
  // the survivor among duplicates below.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  std::vector<Event> out;
  for (auto& e : events) {
    // An event with the same start and title as the last one kept counts as the same meeting, as
    // when it is in two calendars. The earlier one stays whole; its attendees and link aren't
    // combined with the other's.
    if (!out.empty() && out.back().start == e.start && iequals(out.back().title, e.title)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

boost::asio::awaitable<std::vector<Event>> calendar_upcoming(cloud::HttpClient& client, const Clock& clock,
                                                             std::optional<std::uint32_t> hours) {
  // The clock is read once, so the requests and the final filter work with the same "now" however
  // long the fetching takes.
  const Window window = window_of(clock.unix_ms(), hours);
  std::vector<Event> events;
  for (const char* provider : {"google", "microsoft"}) {
    // A provider that isn't connected is passed over without a log line.
    if (!stored(provider)) continue;
    auto fetching = fetch_oauth(client, provider, window, clock);
    auto got = co_await std::move(fetching);
    if (!got) {
      log::write(fmt::format("calendar: {}: {}", provider, got.error().sentence()));
      continue;
    }
    for (auto& e : *got) events.push_back(std::move(e));
  }
  if (stored("icloud")) {
    auto fetching = fetch_icloud(client, window);
    auto got = co_await std::move(fetching);
    if (!got)
      log::write(fmt::format("calendar: icloud: {}", got.error().sentence()));
    else
      for (auto& e : *got) events.push_back(std::move(e));
  }
  co_return merge(std::move(events), window.now);
}

}  // namespace pelimo::calendar
