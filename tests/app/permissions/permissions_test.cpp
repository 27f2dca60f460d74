// The permission commands answer at once, before the shared state exists,
// and start nothing.
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/permissions/permissions.h"
#include "support/fake_shell.h"
#include "util/clock.h"

namespace pelimo::testing {
namespace {

struct PermissionCommands : ::testing::Test {
  FakeShell shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};  // no shared state, no runtime: main-thread commands only
  app::Dispatcher dispatcher{app};
  bool accessible = false;

  void SetUp() override {
    permissions::register_permission_commands(dispatcher, {.accessibility_granted = [this] { return accessible; }});
  }

  std::string call(const std::string& name) {
    std::string text = "unanswered";
    dispatcher.invoke(name, json::Value::object(),
                      [&](app::Answer a) { text = a.ok() ? a->dump() : "error: " + a.error().sentence(); });
    return text;
  }
};

TEST_F(PermissionCommands, AnswerWithoutStateOrPrompt) {
  EXPECT_EQ(call("microphone_status"), "\"granted\"");
  EXPECT_EQ(call("request_microphone"), "null");
  EXPECT_EQ(call("accessibility_status"), "false");
  accessible = true;
  EXPECT_EQ(call("accessibility_status"), "true");
  // Opening the pane is answered even when access is already there.
  EXPECT_EQ(call("open_accessibility"), "null");
}

TEST_F(PermissionCommands, OpenNothingAndLeaveNoChild) {
  EXPECT_EQ(call("request_microphone"), "null");
  EXPECT_EQ(call("open_accessibility"), "null");
  EXPECT_TRUE(shell.opened_urls().empty());
  // No child process was started, so none can be left unreaped.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Registered without a display probe: nothing says global keys can work.
struct WithoutProbe : PermissionCommands {
  void SetUp() override { permissions::register_permission_commands(dispatcher); }
};

TEST_F(WithoutProbe, AccessibilityIsNotGranted) { EXPECT_EQ(call("accessibility_status"), "false"); }

}  // namespace
}  // namespace pelimo::testing
