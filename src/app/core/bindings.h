#pragma once
// The six global shortcuts, each a list of key codes in Windows virtual-key
// numbering. The order of keys inside a list is kept as stored; matching and
// validation treat a list as a set, and an empty list never matches.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::hotkey {

using Keys = std::vector<std::uint32_t>;

struct Bindings {
  Keys dictate{17, 18};          // Control + Option
  Keys hands_free{17, 18, 32};   // Control + Option + Space
  Keys command{17, 18, 91};      // Control + Option + Command
  Keys paste_last{16, 18, 90};   // Shift + Option + Z
  Keys copy_last{16, 18, 88};    // Shift + Option + X
  Keys cancel{27};               // Escape

  static Bindings defaults() { return {}; }

  // The field named by an action ("dictate" ... "cancel"), or nullptr.
  Keys* field(std::string_view action);
  const Keys* field(std::string_view action) const;

  bool operator==(const Bindings&) const = default;
};

// The action names in field order.
inline constexpr std::array<std::string_view, 6> ACTIONS = {"dictate",    "hands_free", "command",
                                                            "paste_last", "copy_last",  "cancel"};

// Reads an object (missing keys take their defaults, unknown keys ignored) or
// an array of up to six key lists in field order. Anything else fails with a
// message naming "struct Bindings".
Result<Bindings> read_bindings(const json::Value& v);

// The six keys in field order (settings file, command answers).
json::Ordered to_json(const Bindings& b);
// The untyped form: keys in ascending order.
json::Value to_value(const Bindings& b);

}  // namespace pelimo::hotkey
