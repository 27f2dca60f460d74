/*
 * Gives modes and events their text forms. to_string passes the variant to Namer, where the
 * overload for the held type builds the text; a new event type needs an overload there, or
 * std::visit will not compile.
 */
#include "input/keys/hotkey_event.h"

#include <fmt/format.h>

namespace pelimo::hotkey {

std::string_view mode_name(Mode m) { return m == Mode::Dictate ? "Dictate" : "Command"; }

std::string_view mode_json(Mode m) { return m == Mode::Dictate ? "dictate" : "command"; }

namespace {
struct Namer {
  std::string operator()(const event::Start& s) const {
    // Doubled braces print as single ones and {} is filled in, so a locked dictation gives Start {
    // mode: Dictate, locked: true }.
    return fmt::format("Start {{ mode: {}, locked: {} }}", mode_name(s.mode), s.locked);
  }
  std::string operator()(const event::Lock&) const { return "Lock"; }
  std::string operator()(const event::SwitchToCommand&) const { return "SwitchToCommand"; }
  std::string operator()(const event::Stop&) const { return "Stop"; }
  std::string operator()(const event::Cancel&) const { return "Cancel"; }
  std::string operator()(const event::PasteLast&) const { return "PasteLast"; }
  std::string operator()(const event::CopyLast&) const { return "CopyLast"; }
  std::string operator()(const event::Captured& c) const {
    // Keys 17 and 90 give Captured(17, 90); a capture that timed out gives Captured().
    return fmt::format("Captured({})", fmt::join(c.keys, ", "));
  }
};
}  // namespace

std::string to_string(const HotkeyEvent& e) { return std::visit(Namer{}, e); }

}  // namespace pelimo::hotkey
