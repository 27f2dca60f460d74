// iCloud: discovery with byte-exact requests, connecting, and the refusals.
#include "meetings/calendar/icloud.h"

#include <gtest/gtest.h>

#include "calendar_fixture.h"

namespace pelimo::calendar {
namespace {

using testing::answer;
using testing::run;

const std::string PRINCIPAL_ANSWER =
    R"(<?xml version="1.0"?><multistatus xmlns="DAV:"><response><href>/</href><propstat><prop>)"
    R"(<current-user-principal><href>/1234/principal/</href></current-user-principal></prop></propstat></response></multistatus>)";
const std::string HOME_ANSWER =
    R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/1234/principal/</d:href><d:propstat><d:prop>)"
    R"(<C:calendar-home-set xmlns:C="urn:ietf:params:xml:ns:caldav"><d:href>https://p07-caldav.test:443/1234/calendars/</d:href>)"
    R"(</C:calendar-home-set></d:prop></d:propstat></d:response></d:multistatus>)";
const std::string CALENDARS_ANSWER =
    R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)"
    R"(<d:response><d:href>/1234/calendars/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>)"
    R"(<d:response><d:href>/1234/calendars/inbox/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:schedule-inbox/></d:resourcetype></d:prop></d:propstat></d:response>)"
    R"(<d:response><d:href>/1234/calendars/tasks/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>)"
    R"(<c:supported-calendar-component-set><c:comp name="VTODO"/></c:supported-calendar-component-set></d:prop></d:propstat></d:response>)"
    R"(<d:response><d:href>/1234/calendars/work/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>)"
    R"(<c:supported-calendar-component-set><c:comp name="VEVENT"/></c:supported-calendar-component-set></d:prop></d:propstat></d:response>)"
    R"(<d:response><d:href> home%20b/ </d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>)"
    R"(<d:response><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>)"
    R"(</d:multistatus>)";

class ICloudTest : public testing::CalendarTest {
 protected:
  void discovery(std::function<cloud::HttpOutcome(const cloud::HttpRequest&)> override_for = nullptr) {
    client.route([override_for](const cloud::HttpRequest& r) -> cloud::HttpOutcome {
      if (override_for) {
        auto o = override_for(r);
        if (o || o.error().sentence() != "pass") return o;
      }
      if (r.url == "https://caldav.test") return answer(207, PRINCIPAL_ANSWER);
      if (r.url == "https://caldav.test/1234/principal/") return answer(207, HOME_ANSWER);
      if (r.url == "https://p07-caldav.test/1234/calendars/") return answer(207, CALENDARS_ANSWER);
      return answer(404, "");
    });
  }
};

TEST_F(ICloudTest, DiscoveryFindsTheEventCalendarsWithExactRequests) {
  discovery();
  const auto calendars = run(icloud_calendars(client, "me@icloud.test", "abcd-efgh"));
  ASSERT_TRUE(calendars) << calendars.error().sentence();
  EXPECT_EQ(*calendars, (std::vector<std::string>{"https://p07-caldav.test/1234/calendars/work/",
                                                  "https://p07-caldav.test/1234/calendars/home%20b/"}));
  const auto sent = client.sent();
  ASSERT_EQ(sent.size(), 3u);
  const std::string bodies[] = {
      R"(<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)",
      R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-home-set/></d:prop></d:propfind>)",
      R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:resourcetype/><c:supported-calendar-component-set/></d:prop></d:propfind>)"};
  EXPECT_EQ(bodies[0].size(), 84u);
  EXPECT_EQ(bodies[1].size(), 119u);
  EXPECT_EQ(bodies[2].size(), 151u);
  const char* depths[] = {"0", "0", "1"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].method, "PROPFIND");
    EXPECT_EQ(*sent[i].body, bodies[i]);
    EXPECT_EQ(sent[i].timeout, std::chrono::seconds(20));
    EXPECT_EQ(sent[i].headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Authorization", "Basic bWVAaWNsb3VkLnRlc3Q6YWJjZC1lZmdo"},
                                   {"Depth", depths[i]},
                                   {"Content-Type", "application/xml; charset=utf-8"}}));
  }
}

TEST_F(ICloudTest, DiscoveryFailuresGiveTheirSentences) {
  struct Case {
    const char* what;
    std::function<cloud::HttpOutcome(const cloud::HttpRequest&)> route;
    const char* sentence;
  };
  const auto pass = [](const cloud::HttpRequest&) { return cloud::HttpOutcome(Error("pass")); };
  const std::vector<Case> cases = {
      {"unreachable", [](auto&) { return cloud::HttpOutcome(Error("Connection refused")); }, "Couldn't reach iCloud."},
      {"401", [](auto&) { return answer(401, ""); }, "iCloud didn't accept that Apple ID and app-specific password."},
      {"403 on the home",
       [&](const cloud::HttpRequest& r) { return r.url.ends_with("/principal/") ? answer(403, "") : pass(r); },
       "iCloud answered 403."},
      {"no principal",
       [&](const cloud::HttpRequest& r) {
         return r.url == "https://caldav.test" ? answer(207, "<multistatus/>") : pass(r);
       },
       "iCloud didn't say where your calendars are."},
      {"no home",
       [&](const cloud::HttpRequest& r) {
         return r.url.ends_with("/principal/") ? answer(207, "<calendar-home-set></calendar-home-set>") : pass(r);
       },
       "iCloud didn't list your calendars."},
      {"plain http home",
       [&](const cloud::HttpRequest& r) {
         return r.url.ends_with("/principal/")
                    ? answer(
                          207,
                          "<calendar-home-set><href>http://p07-caldav.test/1234/calendars/</href></calendar-home-set>")
                    : pass(r);
       },
       "Couldn't reach iCloud."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    discovery(c.route);
    const auto got = run(connect_icloud(client, "me@icloud.test", "pw"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().sentence(), c.sentence);
    EXPECT_EQ(item("icloud"), std::nullopt);
  }
  // The plain-http home never saw the credentials.
  EXPECT_FALSE(client.sent().back().url.starts_with("http://"));
}

TEST_F(ICloudTest, ConnectStoresTrimmedCredentialsWithTheCalendars) {
  discovery();
  testing::LogTail log;
  ASSERT_TRUE(run(connect_icloud(client, "  me@icloud.test\n", " abcd efgh ijkl mnop ")));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"calendar: icloud connected (2 calendars)"}));
  EXPECT_EQ(
      *item("icloud"),
      R"({"calendars":["https://p07-caldav.test/1234/calendars/work/","https://p07-caldav.test/1234/calendars/home%20b/"],)"
      R"("email":"me@icloud.test","password":"abcdefghijklmnop"})");
  const auto empty = run(connect_icloud(client, "me@icloud.test", "    "));
  EXPECT_EQ(empty.error().sentence(), "Enter your Apple ID and an app-specific password.");
  EXPECT_EQ(run(connect_icloud(client, " ", "pw")).error().sentence(),
            "Enter your Apple ID and an app-specific password.");

  // The keychain's refusal is the command's failure, with the keychain's words.
  keychain->fail_writes(true);
  const auto refused = run(connect_icloud(client, "other@icloud.test", "pw"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), keychain->store("Pelimo", "x", "y").error().sentence());
  keychain->fail_writes(false);
  EXPECT_NE(item("icloud")->find("me@icloud.test"), std::string::npos);
}

TEST(Absolute, ResolvesHrefsAsBrowsersDo) {
  EXPECT_EQ(absolute("https://caldav.test", " /1/principal/ "), "https://caldav.test/1/principal/");
  EXPECT_EQ(absolute("https://caldav.test/1/principal/", "https://p07.test:443/1/calendars/"),
            "https://p07.test/1/calendars/");
  EXPECT_EQ(absolute("https://p07.test/1/calendars/", "work/"), "https://p07.test/1/calendars/work/");
  EXPECT_EQ(absolute("not a url", " /x "), " /x ");
  EXPECT_EQ(absolute("https://caldav.test/", "https://[bad/"), "https://[bad/");
}

}  // namespace
}  // namespace pelimo::calendar
