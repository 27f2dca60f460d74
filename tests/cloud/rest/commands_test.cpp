/*
 * Runs the cloud commands by name through the dispatcher, as the pages do, and compares the JSON
 * text or failure sentence that comes back. The fixture joins a scripted HTTP client, a fake shell
 * and an application state around one io_context, which call drives until the command has
 * answered. The rules behind each command have their own tests, so one or two outcomes per command
 * are enough here.
 */
#include "cloud/rest/commands.h"

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/core/state.h"
#include "app/dispatch/dispatcher.h"
#include "cloud/rest/billing.h"
#include "fake_shell.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

// The commands as the pages reach them: through the dispatcher's table.
class Commands : public testing::KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    client = std::make_shared<testing::FakeHttpClient>();
    // The state shares ownership of the client, so answers scripted through the fixture's pointer
    // reach the commands.
    state = std::make_unique<app::AppState>(settings::Store(std::filesystem::temp_directory_path()),
                                            settings::Settings{}, settings::Usage{}, settings::History{}, client);
    app.state = state.get();
    register_commands(dispatcher);  // a name or thread unknown to the table would throw here
  }

  // The answer as the pages get it: JSON text, or the failure's sentence.
  std::string call(const std::string& name, json::Value args) {
    // This text stays in place if the callback is not run, so a command that fails to answer shows
    // up in the comparison.
    std::string out = "(no answer)";
    dispatcher.invoke(name, std::move(args), [&](app::Answer a) {
      out = a ? json::compact(*a) : "failed: " + a.error().sentence();
    });
    // Runs the queued work until none is left. The callback writes to a local by reference, so it
    // has to finish before this function returns. A context that has run out of work counts as
    // stopped, and without the restart the next call would return from run at once.
    io.run();
    io.restart();
    return out;
  }

  boost::asio::io_context io;
  testing::FakeShell shell;
  FakeClock clock;
  // Members are built in the order they are declared, so io, shell and clock must stand above app,
  // and app above dispatcher. Both executors belong to the same context, so their work runs on the
  // test's own thread.
  app::App app{shell, clock, io.get_executor(), io.get_executor(), {}};
  app::Dispatcher dispatcher{app};
  std::shared_ptr<testing::FakeHttpClient> client;
  std::unique_ptr<app::AppState> state;
};

TEST_F(Commands, AnswerThroughTheDispatcher) {
  client->answer(200, R"({"loginId":"L7"})");
  EXPECT_EQ(call("cloud_start_login", {{"email", " a@b.c "}}), R"("L7")");
  client->answer(202, "");
  EXPECT_EQ(call("cloud_poll_login", {{"loginId", "L7"}}), "null");
  client->answer(200, R"({"workspaces":[]})");
  EXPECT_EQ(call("workspace_request", {{"path", "/workspaces"}, {"method", "GET"}, {"body", nullptr}}),
            R"({"workspaces":[]})");
  EXPECT_EQ(call("workspace_request", {{"path", "/me"}, {"method", "GET"}}), "failed: Invalid workspace request");
  EXPECT_EQ(call("workspace_select", {{"id", 0}}), "null");
  EXPECT_EQ(call("workspace_open_payment", {{"url", "https://evil.example/"}}), "failed: Unexpected payment link");
  EXPECT_EQ(call("cloud_change_monthly", {{"action", "pause"}, {"reason", ""}, {"details", ""}}),
            "failed: unknown action");
  client->fail("Connection refused");
  EXPECT_EQ(call("cloud_logout", json::Value::object()), "null");
  // The service's own word "expired" is dropped: a 401 is answered with the fixed sentence that
  // asks for a new sign-in.
  client->answer(401, R"({"error":"expired"})");
  EXPECT_EQ(call("cloud_owner_overview", json::Value::object()), "failed: Please sign in to Pelimo again.");
}

}  // namespace
}  // namespace pelimo::cloud
