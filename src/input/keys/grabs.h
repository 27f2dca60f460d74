#pragma once
// The keys the key source must grab so that the engine's answer can keep
// their presses from the focused window.
#include <vector>

#include "app/core/bindings.h"
#include "input/keys/hotkey_event.h"

namespace pelimo::hotkey {

// The keys whose presses the engine may swallow, ascending and each once: the
// non-modifier keys of every binding, and every key of the cancel binding
// (its press is swallowed even when it is a modifier). Modifiers of the other
// bindings always reach the focused window, so they are never grabbed.
std::vector<Vk> grab_keys(const Bindings& b);

}  // namespace pelimo::hotkey
