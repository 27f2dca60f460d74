#pragma once
// The shortcut commands of the main window: set_shortcut, reset_shortcuts,
// capture_shortcut and window_key.
#include "app/commands.h"
#include "app/core/state.h"
#include "input/keys/engine.h"

namespace pelimo::input {

// Registers the four commands, all answered on the main thread.
void register_commands(app::CommandRegistry& registry);

// The bodies, on a given state and engine.
app::Answer set_shortcut(app::AppState& state, hotkey::Engine& engine, const json::Value& args);
app::Answer reset_shortcuts(app::AppState& state, hotkey::Engine& engine);
app::Answer capture_shortcut(hotkey::Engine& engine, const json::Value& args);
app::Answer window_key(hotkey::Engine& engine, const json::Value& args);

}  // namespace pelimo::input
