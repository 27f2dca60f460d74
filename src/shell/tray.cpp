/*
 * Turns a menu id or an icon click into a call on the given Actions, skipping a callback left
 * empty.
 */
#include "shell/tray.h"

namespace pelimo::shell::tray {

void on_menu_item(std::string_view id, const Actions& actions) {
  if (id == OPEN_ID) {
    if (actions.show_main) actions.show_main();
  } else if (id == QUIT_ID) {
    if (actions.exit) actions.exit(0);
  }
}

void on_icon_activated(const Actions& actions) {
  if (actions.show_main) actions.show_main();
}

}  // namespace pelimo::shell::tray
