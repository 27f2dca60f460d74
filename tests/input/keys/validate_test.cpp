#include <gtest/gtest.h>

#include "input/keys/validate.h"

namespace pelimo::hotkey {
namespace {

struct Row {
  const char* action;
  Keys keys;
  const char* refusal;  // nullptr: acceptable
};

void PrintTo(const Row& c, std::ostream* os) { *os << c.action << (c.refusal ? " refused" : " accepted"); }

const char* const NEED_MODIFIER = "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected";

class Validate : public ::testing::TestWithParam<Row> {};

TEST_P(Validate, AgainstTheDefaults) {
  const Row& r = GetParam();
  auto answer = validate(r.action, r.keys, Bindings::defaults());
  if (r.refusal)
    EXPECT_EQ(answer, std::optional<std::string>(r.refusal));
  else
    EXPECT_EQ(answer, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Validate,
    ::testing::Values(
        Row{"dictate", {}, "No keys pressed"},
        Row{"dictate", {17, 18, 91, 32}, "Use at most three keys"},
        Row{"dictate", {17, 20}, "Caps Lock can't be used"},
        Row{"dictate", {20, 1, 2, 3}, "Use at most three keys"},  // the count is checked first
        Row{"dictate", {65}, NEED_MODIFIER},
        Row{"dictate", {112}, nullptr},             // F1
        Row{"dictate", {135, 5}, nullptr},          // F24 and a side button
        Row{"dictate", {136}, NEED_MODIFIER},       // past F24
        Row{"dictate", {4}, nullptr},               // middle button
        Row{"cancel", {27}, nullptr},
        Row{"dictate", {27}, NEED_MODIFIER},
        Row{"cancel", {27, 27}, NEED_MODIFIER},
        Row{"command", {18, 17}, "That shortcut is already used for another action"},
        Row{"dictate", {17, 18}, nullptr},          // its own keys
        Row{"dictate", {18, 18}, nullptr},          // duplicates: no clash without the same count
        Row{"paste_last", {32, 18, 17}, "That shortcut is already used for another action"},
        Row{"nonsense", {17, 75}, nullptr},          // the action name is checked later
        Row{"nonsense", {}, "No keys pressed"},
        Row{"hands_free", {255, 32}, nullptr}));

}  // namespace
}  // namespace pelimo::hotkey
