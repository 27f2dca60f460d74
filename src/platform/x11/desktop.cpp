/*
 * Hands one Input to both the shortcut engine and the paste service, so key steps sent through it
 * are recorded where its listening thread can tell them from the user's own.
 */
#include "platform/x11/desktop.h"

#include <unistd.h>

#include "input/keys/engine.h"
#include "input/keys/paste.h"
#include "util/clock.h"

namespace pelimo::x11 {

Desktop& start_input(hotkey::HotkeySender sender, hotkey::Bindings bindings) {
  // Never destroyed: its threads run until the process ends.
  static Desktop& desktop = *new Desktop;
  // Unlike the construction above, this and the install below run on each call.
  hotkey::start(std::move(sender), std::move(bindings), desktop.input, desktop.input);
  paste::install(paste::Desktop{desktop.clipboard, desktop.foreground, desktop.input,
                                hotkey::engine().mods_held_flag(), SystemClock::instance(),
                                paste::ThreadSleeper::instance(), static_cast<std::int64_t>(::getpid())});
  return desktop;
}

}  // namespace pelimo::x11
