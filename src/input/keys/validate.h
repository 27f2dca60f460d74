#pragma once
// The rules a new shortcut must pass before it is stored.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bindings.h"

namespace pelimo::hotkey {

// nullopt when `keys` are acceptable for `action`, else the sentence saying why not.
std::optional<std::string> validate(std::string_view action, const Keys& keys, const Bindings& current);

}  // namespace pelimo::hotkey
