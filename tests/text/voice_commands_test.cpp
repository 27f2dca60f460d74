/*
 * Checks voice_command(), which maps an utterance to an editing command or to nothing, and the
 * normalize functions, which reduce text to bare words. Both ignore ASCII case and treat runs of
 * punctuation and white space as one break between words. Letters outside ASCII are kept as they
 * are, which is why an accented near miss matches no command.
 */
#include <gtest/gtest.h>

#include "text/normalize.h"
#include "text/voice_commands.h"

namespace pelimo {
namespace {

using transcript::VoiceCommand;

// The whole utterance has to be a known phrase, so "please delete that" gives nothing. One leading
// "Pelimo" is dropped, but a second one or the name alone is no command. The row with 5000 marks
// on each side shows that padding of any such kind does not count towards the phrase.
TEST(VoiceCommand, PhrasesTable) {
  struct Case {
    std::string heard;
    std::optional<VoiceCommand> command;
  };
  const Case cases[] = {
      {"Delete that.", VoiceCommand::DeleteThat},
      {"DELETE   THAT!!", VoiceCommand::DeleteThat},
      {"Pelimo, scratch that.", VoiceCommand::DeleteThat},
      {"\tremove\u00a0that\n", VoiceCommand::DeleteThat},  // NBSP and tabs separate words
      {"Select this", VoiceCommand::SelectThat},
      {"new-line", VoiceCommand::NewLine},
      {"Line break.", VoiceCommand::NewLine},
      {"Next paragraph", VoiceCommand::NewParagraph},
      {"undo", VoiceCommand::Undo},
      {"Undo that.", VoiceCommand::Undo},
      {"redo", VoiceCommand::Redo},
      {"Select everything", VoiceCommand::SelectAll},
      {"Delete the last word.", VoiceCommand::DeleteLastWord},
      {"JUMP TO THE END.", VoiceCommand::GoToEnd},
      {"Go to the beginning", VoiceCommand::GoToStart},
      {"copy this", VoiceCommand::CopyThat},
      {"pelimo", std::nullopt},
      {"Pelimo.", std::nullopt},
      {"please delete that", std::nullopt},
      {"delete that please", std::nullopt},
      {"delete it", std::nullopt},
      {"Pelimo Pelimo undo", std::nullopt},
      {"undo it", std::nullopt},
      {"...!?", std::nullopt},
      {"", std::nullopt},
      {"Délete that", std::nullopt},         // É is a letter, kept (not folded)
      {"undo'", std::nullopt},               // "'" stays part of the word
      {"go to the end\xff", VoiceCommand::GoToEnd},  // a stray byte separates like punctuation
      {std::string(5000, '!') + "Pelimo: go to the beginning" + std::string(5000, '.'), VoiceCommand::GoToStart},
      {"Pelimo go to the beginning x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript::voice_command(c.heard), c.command) << c.heard;
}

TEST(VoiceCommand, TypographicApostropheSeparatesWords) {
  // "delete’that" folds to "delete that": U+2019 is neither a letter nor "'".
  EXPECT_EQ(transcript::voice_command("delete\u2019that"), VoiceCommand::DeleteThat);
}

// The names are looked up by number, so this also fixes the enumerators' values from 0 to 10.
// Inserting one in the middle shifts those after it and fails here.
TEST(VoiceCommand, NamesInOrder) {
  const char* names[] = {"DeleteThat", "SelectThat", "NewLine",        "NewParagraph", "Undo",    "Redo",
                         "SelectAll",  "DeleteLastWord", "GoToEnd", "GoToStart",    "CopyThat"};
  // The bound has to match the length of names; a command added at the end is not checked until
  // both grow.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(transcript::name(static_cast<VoiceCommand>(i)), names[i]);
}

// Separators at either end vanish and those between words become one space, so "ÉCOLE No.5" gives
// "École no 5": the ASCII capitals fold and the "É" stays.
TEST(Normalize, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  Hello,   World! ", "hello world"},
      {"Don't", "don t"},
      {"Straße", "straße"},
      {"ÉCOLE No.5", "École no 5"},
      {"a\u00a0b\u3000c", "a b c"},
      {"東京\u3001大阪", "東京 大阪"},  // the ideographic comma separates
      {"x\xc3(y", "x y"},                // a broken sequence separates too
      {"?!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::normalize(c.in), c.out) << c.in;
  EXPECT_EQ(pipeline::normalize_keeping_apostrophe("Don't"), "don't");
  // A limited fold is exact up to the limit and longer than it otherwise.
  EXPECT_EQ(pipeline::normalize_prefix("  Hello,   World! ", 11), "hello world");
  // "hello world" is 11 bytes long, so a limit of 10 is exceeded, and a caller can tell by
  // comparing the size with the limit.
  EXPECT_GT(pipeline::normalize_prefix("  Hello,   World! ", 10).size(), 10u);
  // The third argument keeps the apostrophe, and "don't" fills the limit of 5 exactly.
  EXPECT_EQ(pipeline::normalize_prefix("Don't", 5, true), "don't");
}

}  // namespace
}  // namespace pelimo
