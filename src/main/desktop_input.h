#pragma once
// The shortcut engine and the paste service bound to the X display, for the
// life of the process.
#include "app/core/bindings.h"
#include "input/keys/channel.h"

namespace pelimo::app {

// Builds the process-wide X desktop (its key thread, clipboard and foreground
// window), starts the shortcut engine on it with the channel to the dictation
// loop and the stored bindings, and installs the paste service on the same
// display. Call once.
void start_desktop_input(hotkey::HotkeySender sender, hotkey::Bindings bindings);

}  // namespace pelimo::app
