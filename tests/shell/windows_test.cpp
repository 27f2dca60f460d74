/*
 * Runs the pipeline's window helpers and the tray handlers against an in-process shell, then reads
 * back what that shell or the log recorded. No real window or display is involved.
 */
#include "shell/windows.h"

#include <gtest/gtest.h>

#include "shell/log_hook.h"
#include "shell/tray.h"
#include "support/fake_shell.h"

namespace pelimo {
namespace {

struct Fixture : ::testing::Test {
  testing::FakeShell shell;
  FakeClock clock;
  // Built from shell and clock, so it must stay declared after them: members are initialised in
  // declaration order.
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
  // FakeShell records a clickable call whether or not the pill exists, so the missing second entry
  // shows that pipeline::pill_clickable checked for the window itself.
  EXPECT_EQ(shell.clickable_calls(), std::vector<bool>{true});
}

// The context goes in front of the cause, giving "window build failed: no display".
struct FailingShow : testing::FakeShell {
  Result<void> show_main() override { return Error("no display").context("window build failed"); }
};

TEST(ShowMain, AFailureIsLoggedWithItsWholeChainAndNotReported) {
  FailingShow shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};
  std::vector<std::string> lines;
  shell::set_logger([&](std::string_view l) { lines.emplace_back(l); });
  pipeline::show_main(app);
  // The logger holds a reference to the local lines, so it must be removed before the test
  // returns.
  shell::set_logger(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"couldn't open the window: window build failed: no display"});
}

TEST(Tray, OpenShowsTheMainWindowQuitExitsWithZeroOthersAreIgnored) {
  int shown = 0;
  std::vector<int> exits;
  shell::tray::Actions actions{[&] { ++shown; }, [&](int code) { exits.push_back(code); }};
  shell::tray::on_menu_item("open", actions);
  shell::tray::on_menu_item("quit", actions);
  shell::tray::on_menu_item("Quit Pelimo", actions);
  shell::tray::on_menu_item("", actions);
  shell::tray::on_icon_activated(actions);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace pelimo
