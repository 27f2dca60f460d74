#pragma once
// The messages of the shortcut engine to the dictation loop.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/key_codes.h"

namespace pelimo::hotkey {

// The engine speaks the platform's key codes (hotkey::Vk, hotkey::VK_SHIFT...).
using namespace platform::key_codes;

enum class Mode { Dictate, Command };

// "Dictate" / "Command": the text form in log lines.
std::string_view mode_name(Mode m);
// "dictate" / "command": the JSON form the pill window sees.
std::string_view mode_json(Mode m);

namespace event {
struct Start {
  Mode mode;
  bool locked;
  bool operator==(const Start&) const = default;
};
struct Lock { bool operator==(const Lock&) const = default; };
struct SwitchToCommand { bool operator==(const SwitchToCommand&) const = default; };
struct Stop { bool operator==(const Stop&) const = default; };
struct Cancel { bool operator==(const Cancel&) const = default; };
struct PasteLast { bool operator==(const PasteLast&) const = default; };
struct CopyLast { bool operator==(const CopyLast&) const = default; };
// The captured keys in ascending order; empty when the capture ran out of time.
struct Captured {
  std::vector<Vk> keys;
  bool operator==(const Captured&) const = default;
};
}  // namespace event

using HotkeyEvent = std::variant<event::Start, event::Lock, event::SwitchToCommand, event::Stop,
                                 event::Cancel, event::PasteLast, event::CopyLast, event::Captured>;

// The text form the dictation loop logs after "shortcut: ": the variant's name,
// and for Start "Start { mode: Dictate, locked: false }".
std::string to_string(const HotkeyEvent& e);

}  // namespace pelimo::hotkey
