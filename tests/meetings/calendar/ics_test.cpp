#include "meetings/calendar/ics.h"

#include <gtest/gtest.h>

namespace pelimo::calendar {
namespace {

constexpr std::int64_t MAY_1_0930 = 1714555800000;  // 2024-05-01 09:30:00 UTC
constexpr const char* ME = "me@example.org";

// One VCALENDAR holding the given event lines, CR LF line ends.
std::string calendar(std::initializer_list<std::string> lines) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const auto& l : lines) out += l + "\r\n";
  return out + "END:VCALENDAR\r\n";
}

TEST(IcsEvents, ReadsTheFieldsOfAnEvent) {
  const auto events =
      ics_events(calendar({"BEGIN:VEVENT", "UID:abc-1", "SUMMARY:Team\\, weekly\\nsync",
                           "DTSTART;TZID=Europe/Berlin:20240501T093000", "DTEND:20240501T100000Z",
                           "ATTENDEE;CN=\"Doe, Jane\";PARTSTAT=ACCEPTED:mailto:jane@example.org",
                           "ATTENDEE;CN=Bob:MAILTO:bob@example.org", "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ME@EXAMPLE.ORG",
                           "DESCRIPTION:Agenda\\nhttps://zoom.us/j/42.", "END:VEVENT"}),
                 ME);
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.provider, "icloud");
  EXPECT_EQ(e.id, "abc-1");
  EXPECT_EQ(e.title, "Team, weekly sync");
  EXPECT_EQ(e.start, MAY_1_0930);
  EXPECT_EQ(e.end, MAY_1_0930 + 1'800'000);
  EXPECT_EQ(e.attendees, (std::vector<Person>{{"Doe, Jane", "jane@example.org"}, {"Bob", "bob@example.org"}}));
  EXPECT_EQ(e.join_url, "https://zoom.us/j/42");
}

TEST(IcsEvents, FollowsTheTableOfEdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // between BEGIN:VEVENT and END:VEVENT
    std::string account;
    // Expected: none when left out, else title, start, end, attendees' e-mails
    std::optional<std::string> title;
    std::int64_t start = MAY_1_0930;
    std::int64_t end = MAY_1_0930;
    std::vector<std::string> emails = {};
  };
  const std::vector<Case> cases = {
      {"folded summary", {"SUMMARY:Quarterly\r\n  review", "DTSTART:20240501T093000Z"}, ME, "Quarterly review"},
      {"folded with a tab and bare LF", {"SUMMARY:Plan\n\tning", "DTSTART:20240501T093000Z"}, ME, "Planning"},
      {"date only", {"SUMMARY:Holiday", "DTSTART;VALUE=DATE:20240501"}, ME, std::nullopt},
      {"no start", {"SUMMARY:Floating"}, ME, std::nullopt},
      {"start at the epoch", {"DTSTART:19700101T000000Z"}, ME, std::nullopt},
      {"duration only", {"DTSTART:20240501T093000Z", "DURATION:PT1H"}, ME, "Untitled event"},
      {"end unreadable", {"DTSTART:20240501T093000Z", "DTEND;VALUE=DATE:20240502"}, ME, "Untitled event"},
      {"cancelled still returned", {"STATUS:CANCELLED", "SUMMARY:Gone", "DTSTART:20240501T093000Z"}, ME, "Gone"},
      {"lower-case names ignored",
       {"summary:lower", "dtstart:20240501T093000Z", "DTSTART:20240501T093000Z"},
       ME,
       "Untitled event"},
      {"later line replaces", {"SUMMARY:A", "SUMMARY:B", "DTSTART:20240501T093000Z"}, ME, "B"},
      {"declined before start",
       {"ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.org", "DTSTART:20240501T093000Z"},
       ME,
       std::nullopt},
      {"declined after start",
       {"DTSTART:20240501T093000Z", "ATTENDEE;CN=Me;PARTSTAT=DECLINED:MAILTO:Me@Example.Org"},
       ME,
       std::nullopt},
      {"declined by someone else",
       {"DTSTART:20240501T093000Z", "ATTENDEE;PARTSTAT=DECLINED:mailto:x@example.org"},
       ME,
       "Untitled event",
       MAY_1_0930,
       MAY_1_0930,
       {"x@example.org"}},
      {"empty account is a bare mailto",
       {"DTSTART:20240501T093000Z", "ATTENDEE;PARTSTAT=DECLINED:mailto:"},
       "",
       std::nullopt},
      {"mixed-case mailto stays",
       {"DTSTART:20240501T093000Z", "ATTENDEE:Mailto:x@example.org"},
       ME,
       "Untitled event",
       MAY_1_0930,
       MAY_1_0930,
       {"Mailto:x@example.org"}},
      {"colon in a quoted parameter ends the key",
       {"DTSTART:20240501T093000Z", "ATTENDEE;CN=\"a:b\":mailto:x@example.org"},
       ME,
       "Untitled event",
       MAY_1_0930,
       MAY_1_0930,
       {"b\":mailto:x@example.org"}},
      {"DTEND of zero counts as unread", {"DTSTART:20240501T093000Z", "DTEND:19700101T000000Z"}, ME, "Untitled event"},
      {"alarm lines count as the event's",
       {"DTSTART:20240501T093000Z", "BEGIN:VALARM", "ATTENDEE:mailto:alarm@example.org", "END:VALARM"},
       ME,
       "Untitled event",
       MAY_1_0930,
       MAY_1_0930,
       {"alarm@example.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n";
    for (const auto& l : c.lines) text += l + "\r\n";
    text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto events = ics_events(text, c.account);
    if (!c.title) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, *c.title);
    EXPECT_EQ(events[0].start, c.start);
    EXPECT_EQ(events[0].end, c.end);
    std::vector<std::string> emails;
    for (const auto& p : events[0].attendees) emails.push_back(p.email);
    EXPECT_EQ(emails, c.emails);
  }
}

TEST(IcsEvents, ReadsAttendeeNamesFromTheFirstCnPart) {
  const auto events = ics_events(
      calendar({"BEGIN:VEVENT", "DTSTART:20240501T093000Z", "ATTENDEE;CN=\"Smith; John\":mailto:j@example.org",
                "ATTENDEE;ROLE=CHAIR;CN=\"\"Q\"\";CN=Other:mailto:q@example.org", "ATTENDEE:mailto:nobody@example.org",
                "END:VEVENT"}),
      ME);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].attendees,
            (std::vector<Person>{{"Smith", "j@example.org"}, {"Q", "q@example.org"}, {"", "nobody@example.org"}}));
}

TEST(IcsEvents, KeepsOnlyClosedEventsInOrderAndDiscardsAnUnclosedOne) {
  const auto events = ics_events(
      "END:VEVENT\nSUMMARY:outside\nBEGIN:VEVENT\nSUMMARY:discarded\nDTSTART:20240501T093000Z\n"
      "BEGIN:VEVENT\nSUMMARY:first\nDTSTART:20240501T100000Z\nLOCATION:https://meet.google.com/abc-defg-hij\n"
      "END:VEVENT\nBEGIN:VEVENT\nSUMMARY:second\nDTSTART:20240501T080000Z\nURL:https://zoom.us/my/room\n"
      "END:VEVENT\nBEGIN:VEVENT\nSUMMARY:never closed\nDTSTART:20240501T093000Z\n",
      ME);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].title, "first");
  EXPECT_EQ(events[0].join_url, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(events[1].title, "second");
  EXPECT_EQ(events[1].join_url, std::nullopt);
}

TEST(IcsEvents, SeeksTheJoinLinkAcrossAllLinkLines) {
  const auto events =
      ics_events(calendar({"BEGIN:VEVENT", "DTSTART:20240501T093000Z", "LOCATION:Room 4",
                           "X-APPLE-TRAVEL-ADVISORY-BEHAVIOR:AUTOMATIC",
                           "DESCRIPTION:Dial in\\nhttps://teams.microsoft.com/l/meetup-join/19%3a1\\nthanks",
                           "URL:https://acme.webex.com/join", "END:VEVENT"}),
                 ME);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].join_url, "https://teams.microsoft.com/l/meetup-join/19%3a1");
}

TEST(EventJson, WritesTheKeysInTheirOrderWithANullLink) {
  const Event with{
      "icloud", "u1", "Plan", 1000, 2000, {{"Ann", "ann@x.org"}, {"", ""}}, std::string("https://zoom.us/j/1")};
  EXPECT_EQ(
      json::compact(to_json(with)),
      R"({"provider":"icloud","id":"u1","title":"Plan","start":1000,"end":2000,)"
      R"("attendees":[{"name":"Ann","email":"ann@x.org"},{"name":"","email":""}],"join_url":"https://zoom.us/j/1"})");
  const Event without{"google", "", "", -5, -5, {}, std::nullopt};
  EXPECT_EQ(json::compact(to_json(without)),
            R"({"provider":"google","id":"","title":"","start":-5,"end":-5,"attendees":[],"join_url":null})");
}

}  // namespace
}  // namespace pelimo::calendar
