// The calendar's commands that answer on the main thread.
#include "meetings/calendar/commands.h"

#include <gtest/gtest.h>

#include "calendar_fixture.h"
#include "support/fake_shell.h"

namespace pelimo::calendar {
namespace {

class CalendarCommandsTest : public testing::CalendarTest {};

// The three items differ in how broken they are. An address that is a number is reported as null
// but the calendar still counts as connected, while an item that isn't JSON counts as not
// connected.
TEST_F(CalendarCommandsTest, StatusReportsAvailabilityConnectionAndAddress) {
  seed("google", R"({"email":"me@gmail.test","refresh_token":"r"})");
  seed("icloud", R"({"calendars":[],"email":7,"password":"p"})");
  seed("microsoft", "not json");
  auto e = testing::test_endpoints();
  // A blank client id is treated like a missing one, which makes the provider unavailable.
  e.microsoft_client_id = " ";
  install_endpoints(e);
  EXPECT_EQ(status(), json::Value::parse(R"({
    "google": {"available": true, "connected": true, "email": "me@gmail.test"},
    "microsoft": {"available": false, "connected": false, "email": null},
    "icloud": {"available": true, "connected": true, "email": null}})"));
}

// In the second link, URL parsers that read a backslash as a slash see evil.example as the host,
// while others may take the part after the @, zoom.us. It has to be refused although it mentions a
// meeting host.
TEST_F(CalendarCommandsTest, OpenAllowsOnlyMeetingLinksAndTheHelpPage) {
  testing::FakeShell shell;
  EXPECT_EQ(calendar_open(shell, "https://example.com/").error().sentence(), "That link can't be opened from here.");
  EXPECT_EQ(calendar_open(shell, "https://evil.example\\@zoom.us/j/1").error().sentence(),
            "That link can't be opened from here.");
  EXPECT_EQ(calendar_open(shell, "file:///etc/passwd").error().sentence(), "That link can't be opened from here.");
  // A refused link must not reach the shell at all, beyond returning the error.
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_TRUE(calendar_open(shell, "https://support.apple.com/102654"));
  // A subdomain of a meeting host is accepted, and the link is opened with its query unchanged.
  EXPECT_TRUE(calendar_open(shell, "https://acme.zoom.us/j/1?pwd=x"));
  EXPECT_EQ(shell.opened_urls(),
            (std::vector<std::string>{"https://support.apple.com/102654", "https://acme.zoom.us/j/1?pwd=x"}));
}

TEST_F(CalendarCommandsTest, DisconnectForgetsTheItemAndTheTokenAndNeverConnectedIsFine) {
  FakeClock clock;
  seed("google", R"({"email":"a","refresh_token":"r"})");
  // The token would last an hour and the clock isn't moved, so its absence below comes from the
  // disconnect and not from expiry.
  remember_access("google", "cached", 3600, clock);
  EXPECT_TRUE(calendar_disconnect("google"));
  EXPECT_EQ(item("google"), std::nullopt);
  EXPECT_EQ(cached_access("google", clock), std::nullopt);
  EXPECT_TRUE(calendar_disconnect("microsoft"));
  seed("icloud", R"({"calendars":[],"email":"a","password":"p"})");
  // Provider names are matched with their exact case. The unknown name is refused before anything
  // is deleted, so the stored item is still there.
  EXPECT_EQ(calendar_disconnect("iCloud").error().sentence(), "Unknown calendar.");
  EXPECT_NE(item("icloud"), std::nullopt);
  keychain->fail_writes(true);
  EXPECT_TRUE(calendar_disconnect("icloud"));  // a failed deletion is ignored, as the keychain helper does
}

}  // namespace
}  // namespace pelimo::calendar
