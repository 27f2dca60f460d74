/*
 * Checks a proposed shortcut in a fixed order and returns the first objection: size, Caps Lock,
 * missing modifier, then a clash with another action.
 */
#include "input/keys/validate.h"

#include <algorithm>

#include "platform/key_codes.h"

namespace pelimo::hotkey {

using namespace platform::key_codes;

namespace {
Keys sorted(Keys k) {
  std::sort(k.begin(), k.end());
  return k;
}
}  // namespace

std::optional<std::string> validate(std::string_view action, const Keys& keys, const Bindings& current) {
  if (keys.empty()) return "No keys pressed";
  if (keys.size() > 3) return "Use at most three keys";
  if (std::find(keys.begin(), keys.end(), VK_CAPS_LOCK) != keys.end()) return "Caps Lock can't be used";

  const bool has_modifier = std::any_of(keys.begin(), keys.end(), is_modifier);
  if (!has_modifier) {
    // Without a modifier, each key must be a mouse button or function key: F5 alone passes, F5
    // with A does not. Escape is accepted only alone and for "cancel".
    const bool buttons_or_fkeys =
        std::all_of(keys.begin(), keys.end(), [](Vk k) { return is_mouse_button(k) || is_function_key(k); });
    const bool escape_cancel = action == "cancel" && keys == Keys{VK_ESCAPE};
    if (!buttons_or_fkeys && !escape_cancel)
      return "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected";
  }

  const Keys proposed = sorted(keys);
  for (std::string_view name : ACTIONS) {
    // Skipping the action's own entry lets its present shortcut be saved again.
    if (name == action) continue;
    // Both sides are sorted, so the order in which keys were pressed cannot hide a clash.
    if (sorted(*current.field(name)) == proposed) return "That shortcut is already used for another action";
  }
  return std::nullopt;
}

}  // namespace pelimo::hotkey
