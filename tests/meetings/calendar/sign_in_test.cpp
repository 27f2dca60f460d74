// Calendar sign-in: the redirect listener, the ID token, and the whole
// sign-in against a scripted token endpoint with a browser that follows the
// redirect.
#include "meetings/calendar/sign_in.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <boost/asio/thread_pool.hpp>

#include "app/app.h"
#include "calendar_fixture.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/redirect_listener.h"
#include "support/fake_shell.h"
#include "support/loopback_get.h"
#include "util/base64.h"
#include "util/url.h"

namespace pelimo::calendar {
namespace {

using testing::answer;
using testing::run;

const std::string NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct ListenerCase {
  std::vector<std::string> targets;  // sent one after the other
  std::optional<std::string> code;   // the answer, or none for "Sign-in was cancelled."
};

TEST(WaitForCode, AnswersOnlyTheRedirectAndChecksTheState) {
  const std::vector<ListenerCase> cases = {
      {{"/favicon.ico", "/favicon.ico?code=x&state=S", "/?code=c%2F1&state=S"}, "c/1"},
      {{"/callback?error=denied&state=S", "?code=c&state=S"}, "c"},
      {{"/?code=c&state=other"}, std::nullopt},
      {{"/?error=access_denied&state=S"}, std::nullopt},
      {{"/?code=c&error=x&state=S"}, "c"},
      {{"/?code=a&state=S&code=b"}, "b"},
      {{"/?code=c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targets.back());
    auto listener = RedirectListener::open();
    ASSERT_TRUE(listener);
    const unsigned short port = listener->port();
    std::vector<std::string> replies;
    std::thread browser([&] {
      for (const auto& t : c.targets) replies.push_back(testing::loopback_get(port, t));
    });
    const auto got = wait_for_code(*listener, "S", std::chrono::seconds(20));
    browser.join();
    if (c.code) {
      ASSERT_TRUE(got) << got.error().sentence();
      EXPECT_EQ(*got, *c.code);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().sentence(), "Sign-in was cancelled.");
    }
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_EQ(replies[i], NOT_FOUND);
    const std::string page = c.code ? "<h2>You're connected.</h2>" : "<h2>That didn't work.</h2>";
    EXPECT_TRUE(replies.back().starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_NE(replies.back().find(page), std::string::npos) << replies.back();
    // The listener is closed once the wait is over.
    EXPECT_EQ(testing::loopback_get(port, "/?code=x&state=S"), "");
  }
}

TEST(WaitForCode, GivesUpAfterItsPatience) {
  auto listener = RedirectListener::open();
  ASSERT_TRUE(listener);
  const auto got = wait_for_code(*listener, "S", std::chrono::milliseconds(300));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().sentence(), "Sign-in timed out. Try connecting again.");
}

std::string jwt(const std::string& payload) {
  const auto enc = [](const std::string& s) {
    return base64::encode_url(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  return enc(R"({"alg":"RS256"})") + "." + enc(payload) + ".c2ln";
}

TEST(IdTokenEmail, ReadsTheEmailClaimOfThePayload) {
  EXPECT_EQ(id_token_email(jwt(R"({"email":"a@b.c","sub":"1"})")), "a@b.c");
  EXPECT_EQ(id_token_email(jwt(R"({"sub":"1"})")), std::nullopt);
  EXPECT_EQ(id_token_email(jwt(R"({"email":5})")), std::nullopt);
  EXPECT_EQ(id_token_email("nodots"), std::nullopt);
  EXPECT_EQ(id_token_email("h.eyJlbWFpbCI6ImFAYi5jIn0="), std::nullopt);  // padded
  EXPECT_EQ(id_token_email("h.eyJlbWFpbCI6ImFAYi5jIn0"), "a@b.c");        // no second dot
}

TEST(RandomUrlSafe, GivesTheLengthsOfVerifierAndState) {
  const auto verifier = random_url_safe(48), state = random_url_safe(16);
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_EQ(state->size(), 22u);
  EXPECT_EQ(verifier->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(*random_url_safe(16), *state);
}

// A browser that follows the authorization page's redirect at once, with a
// code, the state it was given and whatever `extra` adds.
class BrowserShell : public testing::FakeShell {
 public:
  std::string extra;
  std::string code = "the-code";
  std::optional<std::string> state_override;
  std::string page;

  Result<void> open_url(const std::string& address) override {
    (void)FakeShell::open_url(address);
    const auto u = url::parse(address);
    std::map<std::string, std::string> q;
    for (auto& [k, v] : url::form_decode(u->query().value_or(""))) q[k] = v;
    const auto redirect = url::parse(q["redirect_uri"]);
    const std::string target =
        "/?" + url::form_encode({{"code", code}, {"state", state_override.value_or(q["state"])}}) + extra;
    browser_ = std::thread([this, port = *redirect->port(), target] { page = testing::loopback_get(port, target); });
    return ok();
  }
  ~BrowserShell() override {
    if (browser_.joinable()) browser_.join();
  }
  void join() {
    if (browser_.joinable()) browser_.join();
  }

 private:
  std::thread browser_;
};

class ConnectTest : public testing::CalendarTest {
 protected:
  Result<std::string> connect(const std::string& provider) {
    app::App app{shell, clock, pool.get_executor(), pool.get_executor(), {}};
    auto r = run(connect_oauth(app, client, provider, std::chrono::seconds(20)));
    shell.join();
    return r;
  }
  std::map<std::string, std::string> opened_query() {
    std::map<std::string, std::string> q;
    const auto u = url::parse(shell.opened_urls().back());
    for (auto& [k, v] : url::form_decode(u->query().value_or(""))) q[k] = v;
    return q;
  }

  BrowserShell shell;
  FakeClock clock{1714555800000};
  boost::asio::thread_pool pool{2};
};

TEST_F(ConnectTest, GoogleSignInStoresTheRecordAndCachesTheAccessToken) {
  std::string verifier_sent;
  client.route([&](const cloud::HttpRequest& r) {
    std::map<std::string, std::string> f;
    for (auto& [k, v] : url::form_decode(*r.body)) f[k] = v;
    verifier_sent = f["code_verifier"];
    return answer(200, R"({"access_token":"ya29","expires_in":3599,"refresh_token":"1//refresh","id_token":")" +
                           jwt(R"({"email":"me@gmail.test"})") + "\"}");
  });
  testing::LogTail log;
  const auto email = connect("google");
  ASSERT_TRUE(email) << email.error().sentence();
  EXPECT_EQ(*email, "me@gmail.test");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"calendar: google connected"}));
  EXPECT_EQ(*item("google"), R"({"email":"me@gmail.test","refresh_token":"1//refresh"})");
  EXPECT_EQ(cached_access("google", clock), "ya29");
  EXPECT_NE(shell.page.find("You're connected."), std::string::npos);

  const std::string opened = shell.opened_urls().back();
  EXPECT_TRUE(opened.starts_with("https://accounts.test/o/oauth2/v2/auth?client_id=123456789012-"));
  EXPECT_TRUE(opened.ends_with("&code_challenge_method=S256&access_type=offline&prompt=consent"));
  auto q = opened_query();
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["scope"], "openid email https://www.googleapis.com/auth/calendar.events.readonly");
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://127.0.0.1:"));
  EXPECT_EQ(q["redirect_uri"].find('/', 7), std::string::npos);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier_sent.data()), verifier_sent.size(), digest);
  EXPECT_EQ(q["code_challenge"], base64::encode_url(digest, sizeof digest));
  EXPECT_EQ(verifier_sent.size(), 64u);

  const auto sent = client.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://oauth2.test/token");
  EXPECT_EQ(*sent[0].body, url::form_encode({{"client_id", testing::test_endpoints().google_client_id},
                                             {"client_secret", "GOCSPX-abcdefghijklmnopqrstuvwxyz0"},
                                             {"grant_type", "authorization_code"},
                                             {"code", "the-code"},
                                             {"redirect_uri", q["redirect_uri"]},
                                             {"code_verifier", verifier_sent}}));
}

TEST_F(ConnectTest, MicrosoftSignInReadsTheProfileForTheAddress) {
  client.route([](const cloud::HttpRequest& r) {
    if (r.url == "https://graph.test/v1.0/me") {
      EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer at"}}));
      return answer(401, R"({"mail":null,"userPrincipalName":"me@outlook.test"})");
    }
    return answer(200, R"({"access_token":"at","refresh_token":"rt"})");
  });
  const auto email = connect("microsoft");
  ASSERT_TRUE(email) << email.error().sentence();
  EXPECT_EQ(*email, "me@outlook.test");
  EXPECT_EQ(*item("microsoft"), R"({"email":"me@outlook.test","refresh_token":"rt"})");
  EXPECT_TRUE(opened_query()["redirect_uri"].starts_with("http://localhost:"));
  EXPECT_TRUE(shell.opened_urls().back().ends_with("&prompt=select_account"));
  EXPECT_TRUE(
      shell.opened_urls().back().starts_with("https://login.test/common/oauth2/v2.0/authorize?client_id=11111111-"));
}

TEST_F(ConnectTest, FailuresGiveTheirSentencesAndStoreNothing) {
  seed("google", R"({"email":"old@x","refresh_token":"old"})");
  struct Case {
    const char* what;
    std::function<cloud::HttpOutcome(const cloud::HttpRequest&)> token;
    const char* sentence;
    bool wrong_state = false;
  };
  const std::vector<Case> cases = {
      {"unreachable", [](auto&) { return cloud::HttpOutcome(Error("Connection refused")); },
       "Couldn't reach the calendar service."},
      {"refused", [](auto&) { return answer(400, R"({"error":"invalid_grant"})"); },
       "The calendar sign-in expired. Connect it again."},
      {"not json", [](auto&) { return answer(200, "<html>"); }, "The calendar didn't allow offline access. Try again."},
      {"no refresh token", [](auto&) { return answer(200, R"({"access_token":"a"})"); },
       "The calendar didn't allow offline access. Try again."},
      {"wrong state", [](auto&) { return answer(200, R"({"refresh_token":"r"})"); }, "Sign-in was cancelled.", true},
  };
  testing::LogTail log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client.route(c.token);
    shell.state_override = c.wrong_state ? std::optional<std::string>("forged") : std::nullopt;
    const auto got = connect("google");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().sentence(), c.sentence);
    EXPECT_EQ(*item("google"), R"({"email":"old@x","refresh_token":"old"})");
  }
  // Only the refused exchange is logged, with the status and the provider's "error".
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"calendar: token request failed (400 Bad Request): \"invalid_grant\""}));
}

TEST_F(ConnectTest, UnavailableProvidersAreRefusedBeforeAnythingOpens) {
  EXPECT_EQ(connect("icloud").error().sentence(), "This calendar isn't available in this version of Pelimo yet.");
  EXPECT_EQ(connect("yahoo").error().sentence(), "This calendar isn't available in this version of Pelimo yet.");
  auto e = testing::test_endpoints();
  e.microsoft_client_id = "   ";
  calendar::install_endpoints(e);
  EXPECT_EQ(connect("microsoft").error().sentence(), "This calendar isn't available in this version of Pelimo yet.");
  EXPECT_TRUE(shell.opened_urls().empty());
}

}  // namespace
}  // namespace pelimo::calendar
