/*
 * Checks which shortcuts validate accepts for an action, and the exact sentence it refuses the
 * others with. Each row is judged against the default bindings, so a clash means a clash with
 * those.
 */
#include <gtest/gtest.h>

#include "input/keys/validate.h"

namespace pelimo::hotkey {
namespace {

struct Attempt {
  const char* action;
  Keys keys;
  const char* refusal;  // nullptr: acceptable
};

void PrintTo(const Attempt& c, std::ostream* os) { *os << c.action << (c.refusal ? " refused" : " accepted"); }

const char* const NEED_MODIFIER = "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected";

class Validate : public ::testing::TestWithParam<Attempt> {};

// An empty optional is the acceptance, so a null refusal is compared with nullopt and not with an
// empty string.
TEST_P(Validate, AgainstTheDefaults) {
  const Attempt& r = GetParam();
  auto answer = validate(r.action, r.keys, Bindings::defaults());
  if (r.refusal)
    EXPECT_EQ(answer, std::optional<std::string>(r.refusal));
  else
    EXPECT_EQ(answer, std::nullopt);
}

// A clash ignores the order of the keys: {18, 17} meets dictate's {17, 18}, and {32, 18, 17} meets
// hands-free. Codes 112 to 135 need no modifier, 136 does. Escape (27) may stand alone for cancel
// only, and pressed twice it no longer counts as alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, Validate,
    ::testing::Values(
        Attempt{"dictate", {}, "No keys pressed"},
        Attempt{"dictate", {17, 18, 91, 32}, "Use at most three keys"},
        Attempt{"dictate", {17, 20}, "Caps Lock can't be used"},
        Attempt{"dictate", {20, 1, 2, 3}, "Use at most three keys"},  // the count is checked first
        Attempt{"dictate", {65}, NEED_MODIFIER},
        Attempt{"dictate", {112}, nullptr},             // F1
        Attempt{"dictate", {135, 5}, nullptr},          // F24 and a side button
        Attempt{"dictate", {136}, NEED_MODIFIER},       // past F24
        Attempt{"dictate", {4}, nullptr},               // middle button
        Attempt{"cancel", {27}, nullptr},
        Attempt{"dictate", {27}, NEED_MODIFIER},
        Attempt{"cancel", {27, 27}, NEED_MODIFIER},
        Attempt{"command", {18, 17}, "That shortcut is already used for another action"},
        Attempt{"dictate", {17, 18}, nullptr},          // its own keys
        Attempt{"dictate", {18, 18}, nullptr},          // duplicates: no clash without the same count
        Attempt{"paste_last", {32, 18, 17}, "That shortcut is already used for another action"},
        Attempt{"nonsense", {17, 75}, nullptr},          // the action name is checked later
        Attempt{"nonsense", {}, "No keys pressed"},
        Attempt{"hands_free", {255, 32}, nullptr}));

}  // namespace
}  // namespace pelimo::hotkey
