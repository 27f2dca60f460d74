#pragma once
// Short spoken editing phrases ("delete that", "new line") that are carried
// out as keystrokes instead of being typed.
#include <optional>
#include <string_view>

namespace pelimo::transcript {

// Numbered 0 to 10 in this order.
enum class VoiceCommand {
  DeleteThat,
  SelectThat,
  NewLine,
  NewParagraph,
  Undo,
  Redo,
  SelectAll,
  DeleteLastWord,
  GoToEnd,
  GoToStart,
  CopyThat,
};

// The variant's name as printed in the log ("DeleteThat", "GoToEnd").
std::string_view name(VoiceCommand command);

// The command when the whole dictated text, once folded (letters, digits and
// "'" kept, one optional leading "pelimo" dropped), is one of the fixed phrases.
std::optional<VoiceCommand> voice_command(std::string_view heard);

}  // namespace pelimo::transcript
