#pragma once
// The commands that read or change the shared state directly: get_state,
// save_settings, reset_usage, delete_history, undo_learned,
// remove_style_rule, set_launch_at_login and bring_to_front.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/general/hooks.h"

namespace pelimo::app {

void register_general_commands(CommandRegistry& registry, GeneralHooks hooks);

namespace general {

// The state the main window starts from: 13 keys in ascending order. Reads
// the keychain, the autostart entry and the models folder, so it blocks.
json::Value state_answer(AppState& state, const GeneralHooks& hooks);

// One row per style rule, in stored order: {"key", "label"}.
json::Value style_rule_rows(const settings::Settings& s);

bool launch_at_login_enabled(const GeneralHooks& hooks);

Result<void> save_settings(App& app, AppState& state, const GeneralHooks& hooks, settings::Settings incoming);
Result<void> reset_usage(AppState& state);
Result<void> delete_history(AppState& state, std::optional<std::uint64_t> at);
Result<void> undo_learned(App& app, AppState& state, const std::string& word);
Result<void> remove_style_rule(App& app, AppState& state, const std::string& key);
void bring_to_front(App& app, const GeneralHooks& hooks);

}  // namespace general
}  // namespace pelimo::app
