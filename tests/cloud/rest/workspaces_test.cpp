/*
 * Runs workspace_request and workspace_select against a scripted HTTP client and checks what they
 * return as well as what they leave behind. The guard cases look at the client's list of sent
 * requests, which shows whether a refusal came before anything went out. The selection tests share
 * a fixture with a fresh keychain, a zeroed WORKSPACE and an AppState built around the fake
 * client. They compare the stored "workspace" entry with WORKSPACE, since both must change
 * together or not at all, and watch the busy flag.
 */
#include "cloud/rest/workspaces.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/core/state.h"
#include "cloud/rest/request.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

TEST(WorkspaceGuard, PathsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    // Empty when the request must go out, otherwise the sentence it must fail with. The last row
    // breaks both rules and expects the path's sentence, so the path is judged before the method.
    std::optional<std::string_view> failure;
  } cases[] = {
      {"GET", "/workspaces", std::nullopt},
      {"POST", "/workspaces/", std::nullopt},
      {"DELETE", "/workspaces/7/notes?q=a&offset=20", std::nullopt},
      {"GET", "/workspacesX", INVALID_WORKSPACE_REQUEST},
      {"GET", "/workspaces?x=1", INVALID_WORKSPACE_REQUEST},
      {"GET", "/workspace", INVALID_WORKSPACE_REQUEST},
      {"GET", "/workspaces/7/../8", INVALID_WORKSPACE_REQUEST},
      {"GET", "/workspaces/7#top", INVALID_WORKSPACE_REQUEST},
      {"GET", "/workspaces/7\\x", INVALID_WORKSPACE_REQUEST},
      {"GET", "", INVALID_WORKSPACE_REQUEST},
      {"PUT", "/workspaces", INVALID_WORKSPACE_ACTION},
      {"get", "/workspaces", INVALID_WORKSPACE_ACTION},
      {"PATCH", "/workspaces/1", INVALID_WORKSPACE_ACTION},
      {"PUT", "/workspace", INVALID_WORKSPACE_REQUEST},
  };
  for (const auto& c : cases) {
    // A new client for each row, so its list holds this row's request alone. With no answer
    // scripted it replies 200 and "{}".
    FakeHttpClient client;
    auto answer = run(workspace_request(client, c.method, c.path));
    ASSERT_EQ(answer.ok(), !c.failure) << c.method << " " << c.path;
    if (c.failure) {
      EXPECT_EQ(answer.error().sentence(), *c.failure) << c.method << " " << c.path;
      EXPECT_TRUE(client.sent().empty());
    } else {
      ASSERT_EQ(client.sent().size(), 1u);
      EXPECT_EQ(client.sent()[0].method, c.method);
      // The path goes out as given, with its query or trailing slash intact.
      EXPECT_EQ(client.sent()[0].url, std::string("https://api.test") + c.path);
    }
  }
}

class WorkspaceSelect : public testing::KeychainTest {
 protected:
  void SetUp() override {
    // The base installs the keychain and zeroes WORKSPACE before the AppState is built.
    KeychainTest::SetUp();
    client = std::make_shared<FakeHttpClient>();
    state = std::make_unique<app::AppState>(settings::Store(std::filesystem::temp_directory_path()),
                                            settings::Settings{}, settings::Usage{}, settings::History{}, client);
  }
  // The callback hands `notes` to workspace_select; null stands for no notes session running.
  Result<void> select(std::uint64_t id, json::Value notes = nullptr) {
    return run(workspace_select(*state, id, [notes] { return notes; }));
  }
  std::shared_ptr<FakeHttpClient> client;
  std::unique_ptr<app::AppState> state;
};

TEST_F(WorkspaceSelect, SwitchesAfterTheServiceConfirms) {
  ASSERT_TRUE(select(42).ok());
  ASSERT_EQ(client->sent().size(), 1u);
  EXPECT_EQ(client->sent()[0].url, "https://api.test/workspaces/42/state");
  EXPECT_EQ(stored("workspace"), "42");
  EXPECT_EQ(WORKSPACE.load(), 42u);
  EXPECT_FALSE(state->busy.load());
}

TEST_F(WorkspaceSelect, ZeroSendsNothingAndStoresZero) {
  // A nonzero start, so that ending at 0 proves a change.
  WORKSPACE.store(5);
  ASSERT_TRUE(select(0).ok());
  EXPECT_TRUE(client->sent().empty());
  // Zero is written as an entry of its own; the old one is not just removed.
  EXPECT_EQ(stored("workspace"), "0");
  EXPECT_EQ(WORKSPACE.load(), 0u);
}

TEST_F(WorkspaceSelect, RefusalsLeaveTheWorkspaceAndClearTheFlag) {
  WORKSPACE.store(3);
  // Matches WORKSPACE, so the checks at the end notice a change in either place after three
  // refusals.
  keychain->seed("Pelimo", "workspace", "3");

  auto recording = select(9, json::Value{{"id", 1}, {"kind", "upload"}});
  ASSERT_FALSE(recording.ok());
  EXPECT_EQ(recording.error().sentence(), STOP_MEETING);
  EXPECT_FALSE(state->busy.load());

  // Queued only now: the fake answers in order, and this one is for the next select.
  client->answer(404, R"({"error":"You're not a member of that workspace."})");
  auto refused = select(9);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "You're not a member of that workspace.");
  EXPECT_FALSE(state->busy.load());

  // Selecting zero needs no request, so the failure can only come from the keychain write.
  // WORKSPACE must still be 3 afterwards.
  keychain->fail_writes(true);
  EXPECT_FALSE(select(0).ok());
  EXPECT_FALSE(state->busy.load());

  EXPECT_EQ(WORKSPACE.load(), 3u);
  EXPECT_EQ(stored("workspace"), "3");
}

TEST_F(WorkspaceSelect, WhileBusyRefusesAndLeavesTheFlagSet) {
  state->busy.store(true);
  // Both reasons to refuse hold here; the sentence shows that the busy flag is checked before the
  // notes session.
  auto busy = select(9, json::Value{{"id", 1}});  // a notes session runs as well
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().sentence(), FINISH_RECORDING);
  // The flag was set by someone else, so this refusal must not clear it, unlike the refusals
  // above.
  EXPECT_TRUE(state->busy.load());
  EXPECT_TRUE(client->sent().empty());
}

}  // namespace
}  // namespace pelimo::cloud
