#pragma once
// What the key source must grab so that the engine's answer can keep a press
// from the focused window, and nothing more: another program may grab any
// other combination, and a key typed outside a shortcut reaches the focused
// window without passing through a grab.
#include "app/core/bindings.h"
#include "input/keys/hotkey_event.h"
#include "platform/keys.h"

namespace pelimo::hotkey {

// The non-modifier keys of every binding, each under the modifier keys of its
// own binding. While a dictation records, also every key of the cancel
// binding (its press is swallowed even when it is a modifier), each under the
// cancel binding's other modifier keys. Ordered by key, then modifiers; each
// grab once.
std::vector<platform::KeyGrab> grab_keys(const Bindings& b, bool recording);

}  // namespace pelimo::hotkey
