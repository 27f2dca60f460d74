/*
 * Creates one set of X11 objects for the process and lends it first to the shortcut engine, then
 * to the paste service.
 */
#include "main/desktop_input.h"

#include <unistd.h>

#include "input/keys/engine.h"
#include "input/keys/paste.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/foreground.h"
#include "platform/x11/input.h"
#include "util/clock.h"

namespace pelimo::app {

namespace {
struct X11Desktop {
  x11::Input input;
  x11::Clipboard clipboard;
  x11::Foreground foreground;
};
}  // namespace

void start_desktop_input(hotkey::HotkeySender sender, hotkey::Bindings bindings) {
  // Never destroyed: its threads run until the process ends.
  static X11Desktop& desktop = *new X11Desktop;
  // The same `Input` fills both input roles of the engine, and paste uses it too.
  hotkey::start(std::move(sender), std::move(bindings), desktop.input, desktop.input);
  // Paste reads the engine's own flag for held modifiers, so both work from one state.
  paste::install(paste::Desktop{desktop.clipboard, desktop.foreground, desktop.input,
                                hotkey::engine().mods_held_flag(), SystemClock::instance(),
                                paste::ThreadSleeper::instance(), static_cast<std::int64_t>(::getpid())});
}

}  // namespace pelimo::app
