#pragma once
// Building blocks of synthetic key sequences, and the key combinations of the
// spoken editing commands on a PC keyboard (Control where a Mac has Command).
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "text/voice_commands.h"

namespace pelimo::paste {

using platform::KeyStep;
using Steps = std::vector<KeyStep>;

// Press and release of `key`, `n` times.
Steps tap(platform::Vk key, std::size_t n = 1);
// The modifiers pressed in order, the sequence, the modifiers released in reverse order.
Steps with(const std::vector<platform::Vk>& modifiers, const Steps& sequence);

// The spoken editing commands, as the dictation's text rules recognise them.
using VoiceCommand = transcript::VoiceCommand;

// Whether the command may run in a terminal.
bool allowed_in_terminal(VoiceCommand c);
// The short confirmation the pill shows ("Deleted", "New line"...).
std::string_view confirmation(VoiceCommand c);
// The command's keys; `n` is the repeat count of DeleteThat and SelectThat.
Steps voice_keys(VoiceCommand c, std::size_t n);

// Paste into the focused window: Control+V, or Control+Shift+V in a terminal.
Steps paste_keys(bool terminal);
// Copy the selection: Control+C, or Control+Shift+C in a terminal, where
// Control+C would interrupt whatever runs there.
Steps copy_keys(bool terminal);
Steps undo_keys();

// Whether the target (an application name, possibly followed by " (detail)")
// is a terminal or a coding agent.
bool is_terminal(std::string_view label);

}  // namespace pelimo::paste
