/*
 * Feeds menu ids and an icon activation to the tray handlers, with callbacks that count and record
 * instead of touching a window or ending the process.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelimo {
namespace {

TEST(Tray, OpenShowsTheMainWindowQuitExitsWithZeroOthersAreIgnored) {
  int shown = 0;
  std::vector<int> exits;
  shell::tray::Actions actions{[&] { ++shown; }, [&](int code) { exits.push_back(code); }};
  shell::tray::on_menu_item("open", actions);
  shell::tray::on_menu_item("quit", actions);
  shell::tray::on_menu_item("Quit Pelimo", actions);
  shell::tray::on_menu_item("", actions);
  shell::tray::on_icon_activated(actions);
  // One show comes from "open" and one from the icon activation.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace pelimo
