/*
 * Checks that a payment page opens just for links under the checkout address, and that a monthly
 * change with an unknown action is refused before anything is sent. The prefix rule is tested
 * alone first, then through add_credit, which takes the link from the service's answer, and
 * open_payment, which takes it from its caller. The fake shell records links instead of opening a
 * browser, so the tests can count them.
 */
#include "cloud/rest/billing.h"

#include <gtest/gtest.h>

#include "cloud/rest/request.h"
#include "fake_shell.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

// Refuses each link it is given, so a failure of the opener can be told apart from a failure of
// the link rule.
class RefusingShell : public testing::FakeShell {
 public:
  Result<void> open_url(const std::string&) override { return Error("No browser is set up."); }
};

TEST(CheckoutRule, AcceptsOnlyLinksBeginningWithTheAddress) {
  const std::string address = "https://pay.example/";
  struct Case {
    std::string link;
    bool passes;
  } cases[] = {
      {"https://pay.example/", true},
      {"https://pay.example/c/pay/cs_1#frag", true},
      {"http://pay.example/c", false},
      {"https://PAY.example/c", false},
      {"https://pay.example.evil/c", false},
      {"https://other.example/", false},
      {"https://pay.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_checkout_rule(c.link, address), c.passes) << c.link;
  // The real address must keep the same shape: without the slash at its end, longer host names
  // would pass the rule.
  EXPECT_EQ(checkout_address().rfind("https://", 0), 0u);
  EXPECT_EQ(checkout_address().back(), '/');
}

TEST(AddCredit, OpensOnlyACheckoutLink) {
  struct Case {
    std::string body;
    std::optional<std::string> failure;
    bool opened;
  } cases[] = {
      {json::compact(json::Value{{"url", checkout_address() + "c/1"}}), std::nullopt, true},
      {json::compact(json::Value{{"url", checkout_address()}}), std::nullopt, true},
      {R"({"url":"https://evil.example/"})", std::string(UNEXPECTED_PAYMENT_LINK), false},
      {R"({"url":7})", std::string("unexpected response"), false},
      {R"({})", std::string("unexpected response"), false},
  };
  for (const auto& c : cases) {
    FakeHttpClient client;
    testing::FakeShell shell;
    client.answer(200, c.body);
    auto done = run(add_credit(client, shell, 25, true));
    EXPECT_EQ(done.ok(), !c.failure) << c.body;
    if (c.failure) {
      EXPECT_EQ(done.error().sentence(), *c.failure) << c.body;
    }
    // The count is checked for the failing rows too, since a refused link must not reach the shell
    // before the error is returned.
    EXPECT_EQ(shell.opened_urls().size(), c.opened ? 1u : 0u) << c.body;
  }
}

TEST(AddCredit, PassesOnTheOpenersError) {
  FakeHttpClient client;
  RefusingShell shell;
  // This link passes the rule, so the error below can come from nowhere but the shell.
  client.answer(200, json::compact(json::Value{{"url", checkout_address() + "x"}}));
  auto done = run(add_credit(client, shell, 10, false));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().sentence(), "No browser is set up.");
}

TEST(OpenPayment, RefusesAnEmptyOrForeignLink) {
  testing::FakeShell shell;
  for (const std::string url : {"", "https://evil.example/"}) {
    auto done = open_payment(shell, url);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().sentence(), UNEXPECTED_PAYMENT_LINK);
  }
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_TRUE(open_payment(shell, checkout_address() + "s").ok());
  // The same shell served the refused links, so a count of one belongs to the accepted link alone.
  EXPECT_EQ(shell.opened_urls().size(), 1u);
}

TEST(ChangeMonthly, RefusesAnUnknownActionBeforeSending) {
  // Actions are matched exactly: a capital letter or a trailing space is enough for a refusal. No
  // answer is scripted, because no request may go out.
  for (const char* action : {"Skip", "pause", "", "skip "}) {
    FakeHttpClient client;
    auto done = run(change_monthly(client, action, "r", "d"));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().sentence(), "unknown action");
    EXPECT_TRUE(client.sent().empty());
  }
}

}  // namespace
}  // namespace pelimo::cloud
