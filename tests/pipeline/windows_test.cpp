/*
 * Checks the window helpers against a fake shell: a pill state goes out unchanged as a single
 * event, the clickable switch does nothing once the pill window is closed, and a failure to open
 * the main window ends up in the log file.
 */
#include "pipeline/windows.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace pelimo {
namespace {

struct Fixture : ::testing::Test {
  testing::FakeShell shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};
};

using WindowHelpers = Fixture;

TEST_F(WindowHelpers, PillSendsTheStateUnchangedToThePillOnly) {
  json::Ordered state = json::Ordered::object();
  state["state"] = "listening";
  state["text"] = "hi";
  pipeline::pill(app, state);
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "pill");
  EXPECT_EQ(events[0].event, "pill");
  EXPECT_EQ(events[0].payload, state);
}

TEST_F(WindowHelpers, PillClickableActsOnlyWhileThePillExists) {
  pipeline::pill_clickable(app, true);
  shell.close_window("pill");
  pipeline::pill_clickable(app, false);
  EXPECT_EQ(shell.clickable_calls(), std::vector<bool>{true});
}

struct FailingShow : testing::FakeShell {
  Result<void> show_main() override { return Error("no display").context("window build failed"); }
};

TEST(ShowMain, AFailureIsLoggedWithItsWholeChainAndNotReported) {
  FailingShow shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};
  testing::TempDir dir;
  // Must come before show_main(), because the expected line is read back from this folder.
  log::init(dir.path());
  pipeline::show_main(app);
  const std::string text = testing::read_text(dir / "pelimo.log");
  // The time in front varies, so just the ending is compared. The added context comes before its
  // cause.
  EXPECT_TRUE(text.ends_with(" UTC  couldn't open the window: window build failed: no display\n")) << text;
}

}  // namespace
}  // namespace pelimo
