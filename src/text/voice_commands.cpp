/*
 * Recognises a dictation that consists of nothing but an editing phrase. The text is folded to a
 * bounded length, loses one leading product name, passes a length check and is then compared with
 * a fixed table. A phrase inside a longer sentence therefore yields no command.
 */
#include "text/voice_commands.h"

#include <string>

#include "text/normalize.h"

namespace pelimo::transcript {

namespace {
struct Phrase {
  std::string_view text;
  VoiceCommand command;
};

// Entries must be written in folded form, since they are compared byte for byte. Several phrases
// may share a command.
constexpr Phrase kPhrases[] = {
    {"delete that", VoiceCommand::DeleteThat},
    {"delete this", VoiceCommand::DeleteThat},
    {"erase that", VoiceCommand::DeleteThat},
    {"remove that", VoiceCommand::DeleteThat},
    {"scratch that", VoiceCommand::DeleteThat},
    {"select that", VoiceCommand::SelectThat},
    {"select this", VoiceCommand::SelectThat},
    {"new line", VoiceCommand::NewLine},
    {"next line", VoiceCommand::NewLine},
    {"line break", VoiceCommand::NewLine},
    {"new paragraph", VoiceCommand::NewParagraph},
    {"next paragraph", VoiceCommand::NewParagraph},
    {"undo", VoiceCommand::Undo},
    {"undo that", VoiceCommand::Undo},
    {"redo", VoiceCommand::Redo},
    {"redo that", VoiceCommand::Redo},
    {"select all", VoiceCommand::SelectAll},
    {"select everything", VoiceCommand::SelectAll},
    {"delete last word", VoiceCommand::DeleteLastWord},
    {"delete the last word", VoiceCommand::DeleteLastWord},
    {"go to end", VoiceCommand::GoToEnd},
    {"go to the end", VoiceCommand::GoToEnd},
    {"jump to the end", VoiceCommand::GoToEnd},
    {"go to start", VoiceCommand::GoToStart},
    {"go to the start", VoiceCommand::GoToStart},
    {"go to the top", VoiceCommand::GoToStart},
    {"go to the beginning", VoiceCommand::GoToStart},
    {"copy that", VoiceCommand::CopyThat},
    {"copy this", VoiceCommand::CopyThat},
};

constexpr std::string_view kProductPrefix = "pelimo ";
// These bounds follow the table: "undo" has 4 characters and "delete the last word" has 20. A
// phrase outside them would never be reached unless they are changed too.
constexpr std::size_t kShortest = 4, kLongest = 20;
}  // namespace

std::string_view name(VoiceCommand command) {
  switch (command) {
    case VoiceCommand::DeleteThat: return "DeleteThat";
    case VoiceCommand::SelectThat: return "SelectThat";
    case VoiceCommand::NewLine: return "NewLine";
    case VoiceCommand::NewParagraph: return "NewParagraph";
    case VoiceCommand::Undo: return "Undo";
    case VoiceCommand::Redo: return "Redo";
    case VoiceCommand::SelectAll: return "SelectAll";
    case VoiceCommand::DeleteLastWord: return "DeleteLastWord";
    case VoiceCommand::GoToEnd: return "GoToEnd";
    case VoiceCommand::GoToStart: return "GoToStart";
    case VoiceCommand::CopyThat: return "CopyThat";
  }
  // Reached only by a value that is not one of the enumerators, such as one cast from an integer.
  return "";
}

std::optional<VoiceCommand> voice_command(std::string_view heard) {
  // The limit of 7 + 20 = 27 leaves just enough room for "pelimo delete the last word".
  const std::string folded = pipeline::normalize_prefix(heard, kProductPrefix.size() + kLongest, true);
  std::string_view rest = folded;
  // The prefix includes its space and is dropped once, so "pelimo pelimo undo" leaves "pelimo
  // undo", which is no phrase.
  if (rest.starts_with(kProductPrefix)) rest.remove_prefix(kProductPrefix.size());
  if (rest.size() < kShortest || rest.size() > kLongest) return std::nullopt;
  for (const Phrase& p : kPhrases)
    if (p.text == rest) return p.command;
  return std::nullopt;
}

}  // namespace pelimo::transcript
