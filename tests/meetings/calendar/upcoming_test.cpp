// Upcoming events: the providers' mappings, the merge, the access-token cache.
#include "meetings/calendar/upcoming.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar_fixture.h"
#include "meetings/calendar/credentials.h"
#include "util/log.h"

namespace pelimo::calendar {
namespace {

using testing::answer;
using testing::run;

// Unix milliseconds, the unit of an Event's start and end. Many of the provider answers below
// start at 09:30 UTC, so such a start must map to exactly NOW, and an end at 10:00 to NOW + 30 *
// MIN.
constexpr std::int64_t NOW = 1714555800000;  // 2024-05-01 09:30:00 UTC
constexpr std::int64_t MIN = 60'000;

json::Value js(const char* text) { return json::Value::parse(text); }

TEST(UpcomingWindow, ReachesHalfAnHourBackAndTheHoursAhead) {
  // With no hours given the window runs 24 hours ahead (86,400,000 ms). A given 0 is a real value,
  // not a missing one, and ends the window at NOW.
  EXPECT_EQ(window_of(NOW, std::nullopt).to, NOW + 86'400'000);
  EXPECT_EQ(window_of(NOW, 0u).to, NOW);
  // The hours are capped at 336, two weeks: asking for 1000 gives the same end as asking for 336.
  EXPECT_EQ(window_of(NOW, 1000u).to, NOW + 336 * 3'600'000LL);
  EXPECT_EQ(window_of(NOW, 36u).from, NOW - 1'800'000);
}

TEST(GoogleEvents, MapsItemsAsTheCalendarGivesThem) {
  // In "a", 11:30 at +02:00 is 09:30 UTC, so offsets have to be applied. Its attendees cover the
  // filter: the user is left out by the self flag and also by address in whatever case, a room by
  // its resource flag.
  const auto items = js(R"([
    {"id": "a", "summary": "Sync", "start": {"dateTime": "2024-05-01T11:30:00+02:00"},
     "end": {"dateTime": "2024-05-01T10:00:00Z"}, "hangoutLink": "",
     "attendees": [{"email": "me@x.org", "self": true}, {"email": "room@x.org", "resource": true, "displayName": "Room"},
                   {"email": "Me@X.org", "displayName": "Me again"}, {"email": "ann@x.org", "displayName": "Ann"},
                   {"displayName": 5}]},
    {"id": "cancelled", "status": "cancelled", "start": {"dateTime": "2024-05-01T09:30:00Z"}},
    {"id": "allday", "start": {"date": "2024-05-01"}},
    {"id": "declined", "start": {"dateTime": "2024-05-01T09:30:00Z"},
     "attendees": [{"email": "me@x.org", "self": true, "responseStatus": "declined"}]},
    {"id": "b", "start": {"dateTime": "2024-05-01T09:30:00Z"},
     "conferenceData": {"entryPoints": [{"entryPointType": "phone", "uri": "tel:1"},
                                        {"entryPointType": "video", "uri": "https://meet.google.com/abc"}]}},
    {"summary": "", "start": {"dateTime": "2024-05-01T09:30:00Z"},
     "conferenceData": {"entryPoints": [{"entryPointType": "video", "uri": 7},
                                        {"entryPointType": "video", "uri": "https://meet.google.com/late"}]},
     "location": "Room 1", "description": "Join https://zoom.us/j/9."}
  ])");
  const auto events = google_events(items, "me@x.org");
  // Six items go in. The cancelled one, the all-day one (a "date" instead of a "dateTime") and the
  // one the user declined are left out.
  ASSERT_EQ(events.size(), 3u);
  // The attendee with a number for a name and no address is kept with both read as empty. The
  // empty hangoutLink likewise stays an empty link, which is not the same as no link.
  EXPECT_EQ(events[0],
            (Event{"google", "a", "Sync", NOW, NOW + 30 * MIN, {{"Ann", "ann@x.org"}, {"", ""}}, std::string("")}));
  // A missing summary gets the fallback title and a missing end becomes the start. The phone entry
  // point is passed over for the video one.
  EXPECT_EQ(events[1],
            (Event{"google", "b", "Untitled event", NOW, NOW, {}, std::string("https://meet.google.com/abc")}));
  // A summary that is present but empty stays empty, unlike a missing one. The first video entry's
  // uri is not a string and the later video entry is not tried: the link comes from the
  // description, without the full stop that ends the sentence.
  EXPECT_EQ(events[2], (Event{"google", "", "", NOW, NOW, {}, std::string("https://zoom.us/j/9")}));
  // An object where the array of items belongs gives an empty list, not an error.
  EXPECT_TRUE(google_events(js("{}"), "").empty());
}

TEST(MicrosoftEvents, MapsTheCalendarView) {
  // These times carry no zone and are read as UTC, with or without the seven fractional digits.
  // That holds because the request asks for UTC in its Prefer header, which the UpcomingTest below
  // checks.
  const auto value = js(R"([
    {"id": "m1", "subject": "Review", "start": {"dateTime": "2024-05-01T09:30:00.0000000"},
     "end": {"dateTime": "2024-05-01T10:00:00.0000000"}, "onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/1"},
     "attendees": [{"type": "resource", "emailAddress": {"name": "Room", "address": "room@x.org"}},
                   {"type": "required", "emailAddress": {"name": "Me", "address": "ME@x.org"}},
                   {"type": "optional", "emailAddress": {"name": "Bo", "address": "bo@x.org"}}]},
    {"id": "c", "isCancelled": true, "start": {"dateTime": "2024-05-01T09:30:00"}},
    {"id": "d", "isAllDay": true, "start": {"dateTime": "2024-05-01T00:00:00"}},
    {"id": "e", "responseStatus": {"response": "declined"}, "start": {"dateTime": "2024-05-01T09:30:00"}},
    {"id": "f", "start": {"dateTime": "2024-05-01T09:30:00"}, "end": {"dateTime": "soon"}, "onlineMeeting": null,
     "location": {"displayName": "https://acme.webex.com/meet/x"}},
    {"id": "g", "start": {"dateTime": "2024-05-01"}}
  ])");
  const auto events = microsoft_events(value, "me@x.org");
  // Only "m1" and "f" remain: "c", "d" and "e" go by their cancelled, all-day and declined marks,
  // "g" because a date without a time of day is not accepted as a start.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Event{"microsoft",
                              "m1",
                              "Review",
                              NOW,
                              NOW + 30 * MIN,
                              {{"Bo", "bo@x.org"}},
                              std::string("https://teams.microsoft.com/l/meetup-join/1")}));
  // An end that can't be parsed falls back to the start, so the event isn't lost. With a null
  // onlineMeeting the link is taken from the location's name.
  EXPECT_EQ(events[1],
            (Event{"microsoft", "f", "Untitled event", NOW, NOW, {}, std::string("https://acme.webex.com/meet/x")}));
}

TEST(MergeEvents, DropsTheEndedSortsStablyAndRemovesNeighbouringDuplicates) {
  // The title doubles as the id, so "Standup" and "STANDUP" differ in both provider and id:
  // duplicates have to be recognised by other fields.
  auto ev = [](const char* provider, const char* title, std::int64_t start, std::int64_t end) {
    return Event{provider, title, title, start, end, {}, std::nullopt};
  };
  // Having ended is not enough to be dropped. "Recent" and "Gone" both ended a minute ago, but the
  // first began 20 minutes ago and stays, the second 31 minutes ago and goes. "Running" began an
  // hour ago and stays because its end is still ahead.
  const auto merged = merge(
      {ev("google", "Late", NOW + 60 * MIN, NOW + 90 * MIN), ev("google", "Recent", NOW - 20 * MIN, NOW - 1 * MIN),
       ev("google", "Gone", NOW - 31 * MIN, NOW - 1 * MIN), ev("google", "Running", NOW - 60 * MIN, NOW + 1 * MIN),
       ev("google", "Standup", NOW + 10 * MIN, NOW + 20 * MIN),
       ev("microsoft", "STANDUP", NOW + 10 * MIN, NOW + 20 * MIN),
       ev("icloud", "Review", NOW + 10 * MIN, NOW + 20 * MIN), ev("icloud", "standup", NOW + 10 * MIN, NOW + 20 * MIN)},
      NOW);
  std::vector<std::string> seen;
  for (const auto& e : merged) seen.push_back(e.provider + ":" + e.title);
  // Four events start at +10 minutes and keep their input order. "STANDUP" directly follows
  // "Standup" and is removed, the first of the two staying. "Review" stands between them and the
  // iCloud "standup", which is therefore kept.
  EXPECT_EQ(seen, (std::vector<std::string>{"google:Running", "google:Recent", "google:Standup", "icloud:Review",
                                            "icloud:standup", "google:Late"}));
}

class AccessTokenTest : public testing::CalendarTest {
 protected:
  FakeClock clock{NOW};
};

TEST_F(AccessTokenTest, CachesUntilAMinuteBeforeExpiryAndKeepsRotatedRefreshTokens) {
  seed("microsoft", R"({"email":"me@x.org","refresh_token":"r1"})");
  int refreshes = 0;
  client.route([&](const cloud::HttpRequest& r) {
    EXPECT_EQ(r.url, "https://login.test/common/oauth2/v2.0/token");
    // The count is raised only after this check, so it still holds the number of earlier requests:
    // the first must send the seeded r1, the second the r2 that the first answer brought.
    EXPECT_EQ(*r.body, "client_id=11111111-2222-3333-4444-555555555555&grant_type=refresh_token&refresh_token=r" +
                           std::to_string(refreshes == 0 ? 1 : 2));
    ++refreshes;
    return answer(200, fmt::format(R"({{"access_token":"a{}","refresh_token":"r2","expires_in":3600}})", refreshes));
  });
  EXPECT_EQ(*run(access_token(client, "microsoft", clock)), "a1");
  // The rotated token replaces r1 in the stored item while the email stays. Without this write the
  // next refresh would send the old token again.
  EXPECT_EQ(*item("microsoft"), R"({"email":"me@x.org","refresh_token":"r2"})");
  // 3600 s less the 60 s margin is 3540 s: at 3539 s the cached a1 is still served, one second
  // later it is renewed.
  clock.advance(std::chrono::seconds(3539));
  EXPECT_EQ(*run(access_token(client, "microsoft", clock)), "a1");
  EXPECT_EQ(refreshes, 1);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(*run(access_token(client, "microsoft", clock)), "a2");
  EXPECT_EQ(refreshes, 2);
}

TEST_F(AccessTokenTest, LifetimesOutOfShapeGetTheDefaultAndShortOnesAreStale) {
  struct Case {
    const char* expires;
    int seconds_valid;  // -1: stale at once
  };
  // Missing, negative and fractional lifetimes are valid for 2940 s, which is a default of 3000 s
  // less the 60 s margin. A lifetime of 120 leaves 60 s, and 30 leaves less than nothing, so that
  // token is never served from the cache.
  for (const Case c : {Case{"", 2940}, Case{R"(,"expires_in":-5)", 2940}, Case{R"(,"expires_in":12.5)", 2940},
                       Case{R"(,"expires_in":30)", -1}, Case{R"(,"expires_in":120)", 60}}) {
    // The clock is not reset between cases, and a case can end with a fresh token in the cache.
    // The disconnect below has to drop it, or the first call would make no request and the count
    // would stay at 1.
    SCOPED_TRACE(c.expires);
    (void)disconnect("google");
    seed("google", R"({"email":"","refresh_token":"r"})");
    int refreshes = 0;
    client.route([&](const cloud::HttpRequest&) {
      ++refreshes;
      return answer(200, std::string(R"({"access_token":"t")") + c.expires + "}");
    });
    ASSERT_TRUE(run(access_token(client, "google", clock)));
    if (c.seconds_valid > 0) {
      clock.advance(std::chrono::seconds(c.seconds_valid - 1));
      ASSERT_TRUE(run(access_token(client, "google", clock)));
      EXPECT_EQ(refreshes, 1);
      clock.advance(std::chrono::seconds(1));
    }
    // For a stale token this is the second call and must refresh at once; for the others it falls
    // on the exact second the validity ends.
    ASSERT_TRUE(run(access_token(client, "google", clock)));
    EXPECT_EQ(refreshes, 2);
    // Untouched: no rotated token came back.
    EXPECT_EQ(*item("google"), R"({"email":"","refresh_token":"r"})");
  }
}

TEST_F(AccessTokenTest, FailsWithTheStepsSentences) {
  EXPECT_EQ(run(access_token(client, "microsoft", clock)).error().sentence(), "not connected");
  // iCloud is read with a stored password, so there is no access token to ask for, connected or
  // not.
  EXPECT_EQ(run(access_token(client, "icloud", clock)).error().sentence(), "unavailable");
  // A refresh token that is not a string counts as no connection at all.
  seed("google", R"({"email":"x","refresh_token":5})");
  EXPECT_EQ(run(access_token(client, "google", clock)).error().sentence(), "not connected");
  seed("google", R"({"email":"x","refresh_token":"r"})");
  // A successful answer without an access token is treated like the 400 below: the user has to
  // sign in again. Neither leaves a token in the cache, so each later call reaches its own route.
  client.route([](const cloud::HttpRequest&) { return answer(200, R"({"token_type":"Bearer"})"); });
  EXPECT_EQ(run(access_token(client, "google", clock)).error().sentence(),
            "The calendar sign-in expired. Connect it again.");
  client.route([](const cloud::HttpRequest&) { return answer(400, R"({"error":"invalid_grant"})"); });
  EXPECT_EQ(run(access_token(client, "google", clock)).error().sentence(),
            "The calendar sign-in expired. Connect it again.");
  // No answer at all says nothing about the sign-in, so this sentence must not ask the user to
  // connect again.
  client.route([](const cloud::HttpRequest&) { return cloud::HttpOutcome(Error("Couldn't connect to server")); });
  EXPECT_EQ(run(access_token(client, "google", clock)).error().sentence(), "Couldn't reach the calendar service.");
  auto blank = testing::test_endpoints();
  // A client id of nothing but whitespace counts as not configured, even though a refresh token is
  // still stored.
  blank.google_client_id = " \t";
  install_endpoints(blank);
  EXPECT_EQ(run(access_token(client, "google", clock)).error().sentence(), "unavailable");
}

TEST_F(AccessTokenTest, ADisconnectDuringARefreshIsNotUndone) {
  seed("google", R"({"email":"x","refresh_token":"r"})");
  // The handler runs in the middle of the refresh: the stored token has been read, the answer not
  // yet handled.
  client.route([&](const cloud::HttpRequest&) {
    // The user disconnects while the token request is on its way.
    EXPECT_TRUE(disconnect("google"));
    // The answer has a new access token and a rotated refresh token, so it would fill both the
    // cache and the stored item if the connection were not checked again once it arrives.
    return answer(200, R"({"access_token":"late","refresh_token":"rotated","expires_in":3600})");
  });
  (void)run(access_token(client, "google", clock));
  EXPECT_EQ(item("google"), std::nullopt);
  EXPECT_EQ(cached_access("google", clock), std::nullopt);
}

class UpcomingTest : public testing::CalendarTest {
 protected:
  FakeClock clock{NOW};
};

TEST_F(UpcomingTest, ReadsEveryConnectedProviderAndMergesThem) {
  seed("google", R"({"email":"me@x.org","refresh_token":"g"})");
  seed("microsoft", R"({"email":"me@x.org","refresh_token":"m"})");
  // The 7 among the calendars is not a URL and is skipped without losing the rest; the request
  // count below confirms it.
  seed("icloud", R"({"calendars":["https://p1.caldav.test/1/calendars/work/",7],"email":"me@x.org","password":"pw"})");
  client.route([](const cloud::HttpRequest& r) -> cloud::HttpOutcome {
    if (r.url.ends_with("/token")) return answer(200, R"({"access_token":"tok","expires_in":3600})");
    if (r.url.starts_with("https://api.google.test/"))
      return answer(200, R"({"items":[{"id":"g1","summary":"Standup","start":{"dateTime":"2024-05-01T10:00:00Z"}}]})");
    if (r.url.starts_with("https://graph.test/"))
      return answer(200, R"({"value":[{"id":"m1","subject":"standup","start":{"dateTime":"2024-05-01T10:00:00"}},
                                       {"id":"m2","subject":"Early","start":{"dateTime":"2024-05-01T09:45:00"}}]})");
    // The calendar text comes XML-escaped and has to be decoded before it is parsed: &#13; is the
    // carriage return of each line end, &amp; the ampersand in the title. The cal: prefix differs
    // from the c: of the request, so elements can't be matched by a fixed prefix.
    return answer(
        207,
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><cal:calendar-data xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">"
        "BEGIN:VCALENDAR&#13;\nBEGIN:VEVENT&#13;\nUID:i1&#13;\nSUMMARY:Tom &amp; Ann&#13;\n"
        "DTSTART:20240501T093500Z&#13;\nEND:VEVENT&#13;\nEND:VCALENDAR</cal:calendar-data></d:response></"
        "d:multistatus>");
  });
  const auto events = run(calendar_upcoming(client, clock, 36u));
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e.provider + ":" + e.title);
  // Sorted by start: 09:35, 09:45, 10:00. Microsoft's "standup" at 10:00 lands right after
  // Google's and is dropped as its duplicate.
  EXPECT_EQ(seen, (std::vector<std::string>{"icloud:Tom & Ann", "microsoft:Early", "google:Standup"}));

  const auto sent = client.sent();
  // The providers are read one after another, which the indexes below rely on: Google's token and
  // events, Microsoft's token and view, then one iCloud calendar.
  ASSERT_EQ(sent.size(), 5u);
  // The window is 09:30 less half an hour to 09:30 plus 36 hours, which is 21:30 the next day. All
  // three providers must be asked for these same bounds.
  EXPECT_EQ(sent[1].url,
            "https://api.google.test/calendar/v3/calendars/primary/events?timeMin=2024-05-01T09%3A00%3A00Z"
            "&timeMax=2024-05-02T21%3A30%3A00Z&singleEvents=true&orderBy=startTime&maxResults=50");
  EXPECT_EQ(sent[1].headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}}));
  EXPECT_EQ(sent[3].url,
            "https://graph.test/v1.0/me/calendarView?startDateTime=2024-05-01T09%3A00%3A00Z"
            "&endDateTime=2024-05-02T21%3A30%3A00Z&%24select=id%2Csubject%2Cstart%2Cend%2Cattendees%2ConlineMeeting"
            "%2Clocation%2CisCancelled%2CisAllDay%2CresponseStatus&%24orderby=start%2FdateTime&%24top=50");
  EXPECT_EQ(sent[3].headers[1], (std::pair<std::string, std::string>{"Prefer", "outlook.timezone=\"UTC\""}));
  EXPECT_EQ(sent[4].method, "REPORT");
  EXPECT_EQ(*sent[4].body,
            "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><c:calendar-data>"
            "<c:expand start=\"20240501T090000Z\" end=\"20240502T213000Z\"/></c:calendar-data></d:prop><c:filter>"
            "<c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\"><c:time-range start=\"20240501T090000Z\" "
            "end=\"20240502T213000Z\"/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>");

  // A second read inside the tokens' lifetime asks for no token.
  (void)run(calendar_upcoming(client, clock, 36u));
  // One token request per provider, both from the first read.
  EXPECT_EQ(client.count("https://oauth2.test/") + client.count("https://login.test/"), 2u);
}

TEST_F(UpcomingTest, AProviderThatFailsIsSkippedAndTheOthersAreRead) {
  seed("google", R"({"email":"me@x.org","refresh_token":"g"})");
  seed("icloud", R"({"calendars":["https://c.test/a/","https://c.test/b/"],"email":"me@x.org","password":"pw"})");
  client.route([](const cloud::HttpRequest& r) -> cloud::HttpOutcome {
    if (r.url.ends_with("/token")) return answer(200, R"({"access_token":"tok"})");
    // A 200 whose body is not JSON is a failure of this provider alone. It costs one log line and
    // must not stop the iCloud read that follows.
    if (r.url.starts_with("https://api.google.test/")) return answer(200, "<html>not json</html>");
    if (r.url == "https://c.test/a/") return answer(500, "");
    return answer(207, "<calendar-data>BEGIN:VEVENT\nDTSTART:20240501T100000Z\nEND:VEVENT</calendar-data>");
  });
  testing::LogTail log;
  const auto events = run(calendar_upcoming(client, clock, std::nullopt));
  // Failures within iCloud are kept apart by calendar: the first answers 500 and is logged, the
  // second still gives its event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].provider, "icloud");
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("calendar: google: ")) << lines[0];
  EXPECT_EQ(lines[1], "calendar: an iCloud calendar couldn't be read: iCloud answered 500.");
}

TEST_F(UpcomingTest, ARevokedTokenAnswerGivesNoEventsAndNoLogLine) {
  seed("google", R"({"email":"me@x.org","refresh_token":"g"})");
  client.route([](const cloud::HttpRequest& r) -> cloud::HttpOutcome {
    if (r.url.ends_with("/token")) return answer(200, R"({"access_token":"tok"})");
    // Here the token is issued but the calendar request is refused, which is passed over silently.
    // A failure to get a token at all, further down, is logged.
    return answer(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
  });
  testing::LogTail log;
  EXPECT_TRUE(run(calendar_upcoming(client, clock, std::nullopt)).empty());
  EXPECT_TRUE(log.messages().empty());

  client.route([](const cloud::HttpRequest&) { return answer(200, R"({"token_type":"Bearer"})"); });
  // With no token cached the next read must refresh, and so meets the answer without an access
  // token.
  forget_access("google");
  EXPECT_TRUE(run(calendar_upcoming(client, clock, std::nullopt)).empty());
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"calendar: google: The calendar sign-in expired. Connect it again."}));
}

TEST_F(UpcomingTest, NothingConnectedMakesNoRequest) {
  EXPECT_TRUE(run(calendar_upcoming(client, clock, std::nullopt)).empty());
  EXPECT_TRUE(client.sent().empty());
}

}  // namespace
}  // namespace pelimo::calendar
