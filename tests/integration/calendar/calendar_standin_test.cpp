// Sign-in, iCloud discovery and upcoming events against the providers'
// stand-ins, through the real HTTP client and the desktop session's Secret
// Service, with a browser that follows the authorization page's redirect to
// the loopback listener.

#include <thread>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <boost/asio/thread_pool.hpp>

#include "app/app.h"
#include "app/core/keychain.h"
#include "cloud/rest/http_client.h"
#include "cloud/rest/support.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/icloud.h"
#include "meetings/calendar/providers.h"
#include "meetings/calendar/sign_in.h"
#include "meetings/calendar/times.h"
#include "meetings/calendar/upcoming.h"
#include "platform/secret/libsecret_keychain.h"
#include "support/fake_shell.h"
#include "support/loopback_get.h"
#include "support/standin_process.h"
#include "util/base64.h"
#include "util/url.h"

namespace pelimo::calendar {
namespace {

using testing::run;

// Joins path and query into the form an HTTP request line carries, such as "/auth?state=s";
// without a query no "?" is added.
std::string target_of(const url::Url& u) { return u.path() + (u.query() ? "?" + *u.query() : ""); }

// Opens the authorization page, follows its redirect to the listener and
// keeps the page the listener showed.
class FollowingBrowser : public testing::FakeShell {
 public:
  // Written on the browser thread without a lock, so it may be read only after join() has
  // returned.
  std::string last_page;
  // The page fetches block until a reply is in, so they run on their own thread and the caller
  // gets its answer at once.
  Result<void> open_url(const std::string& address) override {
    (void)FakeShell::open_url(address);
    // Assigning to a thread that is still joinable ends the program, so join() has to run between
    // two sign-ins, as connect() sees to. The address is copied because the caller's string may be
    // gone before the thread reads it.
    browser_ = std::thread([this, address] {
      const auto page = url::parse(address);
      const std::string reply = testing::loopback_get(*page->port(), target_of(*page));
      // The leading line break makes the match start at a header line, not somewhere inside a
      // value.
      const auto at = reply.find("\r\nLocation: ");
      // With no redirect the reply itself is kept, so a failing test can print what the
      // authorization page said.
      if (at == std::string::npos) {
        last_page = reply;
        return;
      }
      // Starting at `at + 2` steps over the line break that begins the match; a search from `at`
      // would find that one again.
      const auto end = reply.find("\r\n", at + 2);
      // "\r\nLocation: " is 12 characters long. With `at` 100 and `end` 140, the address is the 28
      // characters from 112.
      const auto next = url::parse(reply.substr(at + 12, end - at - 12));
      last_page = testing::loopback_get(next->port().value_or(80), target_of(*next));
    });
    return ok();
  }
  // Does nothing when no page was opened or the thread was joined already, so both connect() and
  // the destructor can call it.
  void join() {
    if (browser_.joinable()) browser_.join();
  }
  // The thread writes to `last_page`, and a std::thread destroyed while joinable ends the program,
  // so the wait comes before the members go.
  ~FollowingBrowser() override { join(); }

 private:
  std::thread browser_;
};

class CalendarStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts its own process, so the exact counts of requests and refusals begin at
    // zero.
    standin = std::make_unique<testing::StandinProcess>(PELIMO_STANDIN);
    // The desktop session's Secret Service, as the program uses it.
    settings::install_keychain(std::make_shared<platform::LibsecretKeychain>());
    // The built endpoints keep their other values, such as the client id and secret; only the six
    // addresses below are replaced.
    Endpoints e = build_endpoints();
    const std::string o = standin->origin();
    e.google_auth = o + "/google/accounts";
    e.google_token = o + "/google/oauth2";
    e.google_api = o + "/google/api";
    e.microsoft_login = o + "/microsoft/login";
    e.microsoft_graph = o + "/microsoft/graph";
    e.icloud_caldav = o + "/icloud";
    install_endpoints(e);
    // Entries left in the Secret Service by an earlier run would look like connected calendars.
    // This needs the keychain installed above.
    for (auto p : PROVIDERS) (void)disconnect(p);
  }
  void TearDown() override {
    // Has to come before the keychain is taken away, or the test's entries would stay behind in
    // the desktop's Secret Service.
    for (auto p : PROVIDERS) (void)disconnect(p);
    install_endpoints(std::nullopt);
    settings::install_keychain(nullptr);
  }

  // Runs one whole sign-in, with 30 seconds as its limit. The browser is joined before the result
  // is returned, so `last_page` is complete whether the sign-in worked or not.
  Result<std::string> connect(const std::string& provider) {
    app::App app{browser, clock, pool.get_executor(), pool.get_executor(), {}};
    auto r = run(connect_oauth(app, client, provider, std::chrono::seconds(30)));
    browser.join();
    return r;
  }
  // A missing entry reads as JSON null, because the fallback text "null" is parsed like a stored
  // one.
  json::Value item(const std::string& provider) {
    return json::Value::parse(settings::get_key("calendar:" + provider).value_or("null"));
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r["path"] == path ? 1 : 0;
    return n;
  }

  std::unique_ptr<testing::StandinProcess> standin;
  cloud::HttpClient client;
  FollowingBrowser browser;
  FakeClock clock{0};
  boost::asio::thread_pool pool{2};
};

// Takes an offset from the clock, not a point in time; a negative one lies in the past, so at(-30
// * H) is thirty hours ago.
std::string at(std::int64_t unix_ms_from_now, const FakeClock& c) { return iso(c.unix_ms() + unix_ms_from_now); }

TEST_F(CalendarStandinTest, SignInsDiscoveryAndUpcomingEventsEndToEnd) {
  // Integer division drops the part of a minute: 125,000 ms becomes 120,000. The event times then
  // have no fraction of a second that cutting or reformatting them could lose.
  clock.set_unix_ms(SystemClock::instance().unix_ms() / 60000 * 60000);
  // One hour in milliseconds; H / 4 is fifteen minutes.
  const std::int64_t H = 3'600'000;
  // "Long gone" ended 29 hours ago and must not show up among the upcoming events.
  standin->post("/__control/calendar/google",
                {{"email", "me@gmail.test"},
                 {"events", json::Value::array({{{"id", "g1"},
                                                 {"summary", "Standup"},
                                                 {"start", {{"dateTime", at(H, clock)}}},
                                                 {"end", {{"dateTime", at(H + H / 4, clock)}}},
                                                 {"hangoutLink", "https://meet.google.com/abc-defg-hij"}},
                                                {{"id", "old"},
                                                 {"summary", "Long gone"},
                                                 {"start", {{"dateTime", at(-30 * H, clock)}}},
                                                 {"end", {{"dateTime", at(-29 * H, clock)}}}}})}});
  // The null "mail" forces the address to come from "userPrincipalName". The event "standup"
  // starts with Google's "Standup" and differs only in case, which sets up the duplicate checked
  // below. Cutting a time to 19 characters leaves "YYYY-MM-DDTHH:MM:SS" without a zone, once with
  // a seven-digit fraction added.
  standin->post(
      "/__control/calendar/microsoft",
      {{"email", "me@outlook.test"},
       {"profile", {{"mail", nullptr}, {"userPrincipalName", "me@outlook.test"}}},
       {"events", json::Value::array(
                      {{{"id", "m1"},
                        {"subject", "standup"},
                        {"start", {{"dateTime", at(H, clock).substr(0, 19) + ".0000000"}}},
                        {"end", {{"dateTime", at(H + H / 4, clock).substr(0, 19)}}}},
                       {{"id", "m2"},
                        {"subject", "Planning"},
                        {"start", {{"dateTime", at(2 * H, clock).substr(0, 19)}}},
                        {"attendees",
                         json::Value::array({{{"type", "required"},
                                              {"emailAddress", {{"name", "Ann"}, {"address", "ann@x.test"}}}}})}}})}});
  // This event has no end, and its meeting link stands in LOCATION, from where it has to reach
  // `join_url`.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:i1\r\nSUMMARY:Dentist\r\nDTSTART:" + ics_utc(clock.unix_ms() + 3 * H) +
      "\r\nLOCATION:https://zoom.us/j/42\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The "tasks" calendar holds only VTODO, so discovery must pass it over.
  standin->post(
      "/__control/calendar/icloud",
      {{"email", "me@icloud.test"},
       {"password", "abcdefghijklmnop"},
       {"calendars", json::Value::array({{{"name", "home"}, {"events", json::Value::array({ics})}},
                                         {{"name", "tasks"}, {"components", json::Value::array({"VTODO"})}}})}});

  const auto google = connect("google");
  ASSERT_TRUE(google) << google.error().sentence();
  EXPECT_EQ(*google, "me@gmail.test");
  EXPECT_NE(browser.last_page.find("You're connected."), std::string::npos) << browser.last_page;
  const json::Value g = item("google");
  // Just the address and the refresh token are stored; the access token is not written to the
  // keychain.
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g["email"], "me@gmail.test");
  EXPECT_TRUE(g["refresh_token"].get<std::string>().starts_with("1//standin"));

  const auto microsoft = connect("microsoft");
  ASSERT_TRUE(microsoft) << microsoft.error().sentence();
  EXPECT_EQ(*microsoft, "me@outlook.test");

  ASSERT_TRUE(run(connect_icloud(client, "me@icloud.test", "abcd efgh ijkl mnop")));
  const json::Value ic = item("icloud");
  const std::string port = std::to_string(standin->port());
  EXPECT_EQ(ic, json::Value::parse(
                    R"({"calendars":["http://127.0.0.1:)" + port +
                    R"(/icloud/1234567890/calendars/home/"],"email":"me@icloud.test","password":"abcdefghijklmnop"})"));

  const auto events = run(calendar_upcoming(client, clock, 36u));
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e.provider + ":" + e.title + ":" + e.join_url.value_or("-"));
  // Sorted by start: one, two and three hours from now. Microsoft's "standup" is dropped in favour
  // of Google's event with the same title and time, and "-" marks an event without a link.
  EXPECT_EQ(seen, (std::vector<std::string>{"google:Standup:https://meet.google.com/abc-defg-hij",
                                            "microsoft:Planning:-", "icloud:Dentist:https://zoom.us/j/42"}));

  // The tokens of the sign-ins are still good: a second read refreshes nothing.
  (void)run(calendar_upcoming(client, clock, 36u));
  // The one token request is the code exchange of the sign-in. The events path below counts two,
  // one for each read.
  EXPECT_EQ(requests_to("/google/oauth2/token"), 1u);
  EXPECT_EQ(requests_to("/microsoft/login/common/oauth2/v2.0/token"), 1u);
  EXPECT_EQ(requests_to("/google/api/calendar/v3/calendars/primary/events"), 2u);

  // After the cache has gone (a new start of the program), each provider refreshes once;
  // Microsoft's rotated refresh token replaces the stored one.
  forget_access("google");
  forget_access("microsoft");
  // Read before the next call, which replaces the stored token.
  const std::string old_refresh = item("microsoft")["refresh_token"];
  EXPECT_EQ(run(calendar_upcoming(client, clock, 36u)).size(), 3u);
  // One exchange at sign-in plus one refresh makes two.
  EXPECT_EQ(requests_to("/google/oauth2/token"), 2u);
  EXPECT_NE(item("microsoft")["refresh_token"], old_refresh);
  EXPECT_EQ(item("google")["refresh_token"], g["refresh_token"]);

  EXPECT_EQ(standin->get("/__control/calendar/refusals"), json::Value::array());
}

TEST_F(CalendarStandinTest, TheStandInsRefuseWhatTheProvidersWould) {
  standin->post("/__control/calendar/icloud", {{"email", "me@icloud.test"}, {"password", "right"}});
  const auto wrong = run(connect_icloud(client, "me@icloud.test", "wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().sentence(), "iCloud didn't accept that Apple ID and app-specific password.");
  // A refused password must leave no entry behind.
  EXPECT_EQ(item("icloud"), json::Value(nullptr));

  // A declined consent comes back as an error to the listener.
  standin->post("/__control/calendar/google", {{"email", "me@gmail.test"}, {"consent", false}});
  const auto declined = connect("google");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().sentence(), "Sign-in was cancelled.");
  EXPECT_NE(browser.last_page.find("That didn't work."), std::string::npos);

  // A code exchanged with another verifier is refused, and the refusal is logged.
  const auto refusals_before = standin->get("/__control/calendar/refusals").size();
  cloud::HttpRequest forged;
  forged.method = "POST";
  forged.url = standin->origin() + "/google/oauth2/token";
  forged.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The code was never issued, and the body carries neither a client secret, a redirect address
  // nor a verifier.
  forged.body = "client_id=x&grant_type=authorization_code&code=nope";
  const auto answer = run(client.send(forged));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  // Compared with the count taken just before, since the wrong password and the declined consent
  // came earlier in this test.
  EXPECT_EQ(standin->get("/__control/calendar/refusals").size(), refusals_before + 1);
}

TEST_F(CalendarStandinTest, TheStandInsCheckPkceRedirectCodesAndDepth) {
  standin->post("/__control/calendar/google", {{"email", "me@gmail.test"}});
  const std::string verifier(64, 'v');
  unsigned char digest[32];
  // The S256 challenge is the URL form of base64 over the 32 bytes of the verifier's SHA-256.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  const std::string challenge = base64::encode_url(digest, sizeof digest);
  const std::string redirect = "http://127.0.0.1:5555";
  const Endpoints e = endpoints();

  // The authorization page's code for this challenge and redirect address.
  auto code_for = [&](const std::string& redirect_uri) -> std::string {
    cloud::HttpRequest page;
    page.url = e.google_auth + "/o/oauth2/v2/auth?" +
               url::form_encode({{"client_id", e.google_client_id},
                                 {"response_type", "code"},
                                 {"redirect_uri", redirect_uri},
                                 {"scope", "openid email"},
                                 {"state", "s"},
                                 {"code_challenge", challenge},
                                 {"code_challenge_method", "S256"}});
    const auto reply = run(client.send(page));
    // An empty string means the page gave no code. The client has to hand back the 302 itself
    // instead of following it, since nothing listens on the redirect address.
    if (!reply || reply->status != 302) return "";
    // The code is read from the reply's body, between "code=" (5 characters) and the next "&":
    // "code=abc&state=s" gives "abc".
    const auto location = reply->body.find("code=");
    return reply->body.substr(location + 5, reply->body.find('&', location) - location - 5);
  };
  // Only the status is returned; a request without any answer is not expected here.
  auto exchange = [&](const std::string& code, const std::string& redirect_uri, const std::string& v) {
    cloud::HttpRequest post;
    post.method = "POST";
    post.url = e.google_token + "/token";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = url::form_encode({{"client_id", e.google_client_id},
                                  {"client_secret", e.google_client_secret},
                                  {"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", redirect_uri},
                                  {"code_verifier", v}});
    return run(client.send(post))->status;
  };
  auto refusals = [&] { return standin->get("/__control/calendar/refusals").size(); };

  EXPECT_EQ(code_for("http://evil.example:5555"), "");
  EXPECT_EQ(refusals(), 1u);

  std::string code = code_for(redirect);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(exchange(code, redirect, std::string(64, 'w')), 400);  // another verifier
  EXPECT_EQ(exchange(code, redirect, verifier), 400);              // the code was spent by the refusal
  // Every attempt uses up its code, so the next one needs a new code.
  code = code_for(redirect);
  EXPECT_EQ(exchange(code, "http://127.0.0.1:5556", verifier), 400);  // another redirect address
  code = code_for(redirect);
  EXPECT_EQ(exchange(code, redirect, verifier), 200);
  EXPECT_EQ(exchange(code, redirect, verifier), 400);  // a code is good once
  // The redirect to another host, the wrong verifier, the spent code, the other port and the
  // second use make five; the exchange answered with 200 adds none.
  EXPECT_EQ(refusals(), 5u);

  standin->post("/__control/calendar/icloud", {{"email", "me@icloud.test"}, {"password", "pw"}});
  cloud::HttpRequest propfind;
  propfind.method = "PROPFIND";
  propfind.url = e.icloud_caldav;
  propfind.headers = {{"Authorization", "Basic " + base64::encode("me@icloud.test:pw")},
                      {"Content-Type", "application/xml; charset=utf-8"}};
  propfind.body = std::string(PRINCIPAL_BODY);
  EXPECT_EQ(run(client.send(propfind))->status, 400);  // no Depth
  // Depth has to stay the last header, because the step below changes it through back().
  propfind.headers.emplace_back("Depth", "infinity");
  EXPECT_EQ(run(client.send(propfind))->status, 400);
  propfind.headers.back().second = "0";
  EXPECT_EQ(run(client.send(propfind))->status, 207);
  // The missing and the "infinity" Depth add two to the five from before.
  EXPECT_EQ(refusals(), 7u);
}

}  // namespace
}  // namespace pelimo::calendar
