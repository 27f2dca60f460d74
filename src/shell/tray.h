#pragma once
// The status-bar icon: tooltip "Pelimo", a menu with "Open Pelimo" and
// "Quit Pelimo".
#include <functional>
#include <string_view>

namespace pelimo::shell::tray {

struct Actions {
  std::function<void()> show_main;
  std::function<void(int)> exit;
};

inline constexpr std::string_view TOOLTIP = "Pelimo";
inline constexpr std::string_view OPEN_ID = "open";
inline constexpr std::string_view OPEN_TEXT = "Open Pelimo";
inline constexpr std::string_view QUIT_ID = "quit";
inline constexpr std::string_view QUIT_TEXT = "Quit Pelimo";

// A menu item was chosen: "open" shows the main window, "quit" exits with
// code 0; other ids are ignored.
void on_menu_item(std::string_view id, const Actions& actions);

// The icon itself was activated (left button released).
void on_icon_activated(const Actions& actions);

}  // namespace pelimo::shell::tray
