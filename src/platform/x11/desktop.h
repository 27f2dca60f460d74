#pragma once
// The X display as the shortcut engine and the paste service use it, for the
// life of the process.
#include "app/core/bindings.h"
#include "input/keys/channel.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/foreground.h"
#include "platform/x11/input.h"

namespace pelimo::x11 {

struct Desktop {
  Input input;
  Clipboard clipboard;
  Foreground foreground;
};

// Builds the process-wide desktop, starts the shortcut engine with the
// channel to the dictation loop and the stored bindings (its key thread
// included), and installs the paste service on the same display. Call once.
Desktop& start_input(hotkey::HotkeySender sender, hotkey::Bindings bindings);

}  // namespace pelimo::x11
