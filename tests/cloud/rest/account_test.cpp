/*
 * Checks signing in and out against a scripted HTTP client and a keychain held in memory. Each
 * test scripts an answer, runs the call to its end, and then looks at both the returned result and
 * what the keychain holds. Starting a login yields an id, polling with that id stores the session
 * token, and logging out removes it again. The code under test reaches the same keychain as the
 * tests, since it is installed through the settings.
 */
#include "cloud/rest/account.h"

#include <gtest/gtest.h>

#include "cloud/rest/request.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

class Account : public testing::KeychainTest {};

TEST_F(Account, StartLoginMakesTheDeviceIdentifierBeforeSending) {
  FakeHttpClient client;
  client.answer(200, R"({"loginId":"L1"})");
  auto id = run(start_login(client, "  me@x.io\n"));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "L1");
  // No device was seeded, so the identifier found here was made during the call, and it must be
  // the same one the request carried.
  const auto device = stored("device");
  ASSERT_TRUE(device);
  EXPECT_EQ(client.sent().at(0).body, R"({"deviceId":")" + *device + R"(","email":"me@x.io"})");
}

TEST_F(Account, StartLoginRefusesAnAnswerWithoutAStringLoginId) {
  for (const char* body : {"{}", R"({"loginId":7})", ""}) {
    FakeHttpClient client;
    client.answer(200, body);
    auto id = run(start_login(client, "a@b.c"));
    ASSERT_FALSE(id.ok()) << body;
    EXPECT_EQ(id.error().sentence(), "unexpected response");
  }
}

TEST_F(Account, PollLogin) {
  // The session column is what the keychain must hold afterwards. A 202 answers null and stores
  // nothing even if a token is present, while 201 is read like 200. The trial flag is true just
  // for a JSON true: "yes" and a missing member both give false. The token itself is not part of
  // the answer.
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<json::Value> answer;  // none: fails with "unexpected response"
    std::optional<std::string> session;
  } cases[] = {
      {202, R"({"token":"t"})", json::Value(nullptr), std::nullopt},
      {200, R"({"trial":true})", std::nullopt, std::nullopt},
      {200, R"({"token":5})", std::nullopt, std::nullopt},
      {200, R"({"token":"t1","trial":true})", json::Value{{"trial", true}}, "t1"},
      {200, R"({"token":"t2","trial":"yes"})", json::Value{{"trial", false}}, "t2"},
      {201, R"({"token":"t3"})", json::Value{{"trial", false}}, "t3"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh keychain, so a token stored by one row can't pass for the result of
    // the next.
    keychain = std::make_shared<platform::MemoryKeychain>();
    settings::install_keychain(keychain);
    FakeHttpClient client;
    client.answer(c.status, c.body);
    auto answer = run(poll_login(client, "L1"));
    if (c.answer) {
      ASSERT_TRUE(answer.ok()) << c.body;
      EXPECT_EQ(*answer, *c.answer) << c.body;
    } else {
      ASSERT_FALSE(answer.ok()) << c.body;
      EXPECT_EQ(answer.error().sentence(), "unexpected response");
    }
    EXPECT_EQ(stored("session"), c.session) << c.body;
  }
}

TEST_F(Account, AnEmptyTokenIsRefusedAndKeepsTheStoredSession) {
  keychain->seed("Pelimo", "session", "old");
  FakeHttpClient client;
  client.answer(200, R"({"token":"","trial":true})");
  auto answer = run(poll_login(client, "L1"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), "unexpected response");
  EXPECT_EQ(stored("session"), "old");
  EXPECT_EQ(keys_status(), (json::Value{{"session", true}}));
}

TEST_F(Account, PollLoginPassesOnTheKeychainsRefusal) {
  keychain->fail_writes(true);
  FakeHttpClient client;
  client.answer(200, R"({"token":"t"})");
  auto answer = run(poll_login(client, "L1"));
  ASSERT_FALSE(answer.ok());
  // The sentence is not pinned. It has to differ from the one for a malformed answer, which shows
  // that the token was read and that storing it failed.
  EXPECT_NE(answer.error().sentence(), "unexpected response");
}

TEST_F(Account, SubmitCodeIgnoresTheAnswer) {
  FakeHttpClient client;
  client.answer(200, R"({"token":"t"})");
  EXPECT_TRUE(run(submit_code(client, "L1", " 123 ")).ok());
  // Unlike the email address, the code is sent with its spaces. The token in the answer is ignored
  // and no session is stored.
  EXPECT_EQ(client.sent().at(0).body, R"({"code":" 123 ","loginId":"L1"})");
  EXPECT_EQ(stored("session"), std::nullopt);
}

TEST_F(Account, LogoutForgetsSessionAndWorkspaceEvenWhenTheServiceIsDown) {
  keychain->seed("Pelimo", "session", "tok");
  keychain->seed("Pelimo", "workspace", "7");
  keychain->seed("Pelimo", "device", "d");
  // The workspace is held twice, in the keychain and in this variable, and logging out has to
  // clear both.
  WORKSPACE.store(7);
  FakeHttpClient client;
  client.fail("Connection refused");
  run(logout(client));
  ASSERT_EQ(client.sent().size(), 1u);
  // The request still carries the token, so logout must read the session before forgetting it.
  EXPECT_EQ(client.sent()[0].headers.at(0), (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(stored("session"), std::nullopt);
  EXPECT_EQ(stored("workspace"), std::nullopt);
  // The device identifier outlives the session, so the next login comes from the same device.
  EXPECT_EQ(stored("device"), "d");
  EXPECT_EQ(WORKSPACE.load(), 0u);
  EXPECT_EQ(keys_status(), (json::Value{{"session", false}}));
}

}  // namespace
}  // namespace pelimo::cloud
