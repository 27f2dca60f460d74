/*
 * Table tests for cutting spoken commands out of dictated text. One part splits a transcript at
 * its last wake word into the text before it and the instruction after it, with lower-level checks
 * on how that word is found. Another adds a translation target to the result, and the last cuts a
 * closing "press enter" and reports it with a flag. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/voice_prompts.h"

namespace pelimo {
namespace {

using transcript::VoicePrompt;

// Builds an instruction of n words with "shorten" counted as the first: words(30) is "shorten"
// followed by 29 times " w". For n of 1 or less it is "shorten" alone.
std::string words(int n) {
  std::string s = "shorten";
  for (int i = 1; i < n; ++i) s += " w";
  return s;
}

TEST(SplitVoicePrompt, Table) {
  struct Case {
    std::string heard;
    // nullopt means that the transcript is left as plain dictation, without a split.
    std::optional<VoicePrompt> prompt;
  };
  // The two words() rows mark the length limit: an instruction of 30 words is taken and one of 31
  // is refused, with the closing period left out of the result. The expected strings are exact, so
  // they also fix which spaces, dashes, polite words and end marks are dropped on both sides of
  // the wake word.
  const Case cases[] = {
      {"Thanks for the update. Pelimo, make it more formal.", VoicePrompt{"Thanks for the update.", "make it more formal"}},
      {"See you at 5. Hey Pelimo, can you please translate this into German?",
       VoicePrompt{"See you at 5.", "translate this into German"}},
      {"Pelimo, make it formal", std::nullopt},       // nothing before the wake word
      {"Hey Pelimo, make it formal", std::nullopt},   // "hey" goes with it
      {"Send it to Pelimo", std::nullopt},            // no instruction
      {"Nice. Pelimo, please.", std::nullopt},        // only a polite word and a period
      {"All good. Pelimo, I think it is fine", std::nullopt},
      {"Done. Pelimo: re-write this", VoicePrompt{"Done.", "re-write this"}},
      {"Pelimos are great", std::nullopt},
      {"Pelimo is great. Pelimo, shorten this", VoicePrompt{"Pelimo is great.", "shorten this"}},
      {"Done. Pelimoe, shorten this", VoicePrompt{"Done.", "shorten this"}},
      {"Done. Pelimox, shorten this", std::nullopt},
      {"Done - pelly mo - then, now add a title!!?", VoicePrompt{"Done", "add a title"}},
      {"Done peli-mo, nowformat this", std::nullopt},  // "now" needs a word edge after it
      {"They Pelimo, fix it", VoicePrompt{"They", "fix it"}},  // "hey" inside a word stays
      {"Ok. Pelimo, MA\u212AE it short", VoicePrompt{"Ok.", "MA\u212AE it short"}},  // Kelvin sign lowers to k
      {"Grüße, Jörg. PELIMO, Übersetze das", std::nullopt},
      {"会议在五点。Pelimo, translate this", VoicePrompt{"会议在五点。", "translate this"}},
      {"Done.\u00a0Pelimo,\u00a0shorten this\u00a0", VoicePrompt{"Done.", "shorten this"}},
      {"Done. Pelimo, " + words(30) + ".", VoicePrompt{"Done.", words(30)}},
      {"Done. Pelimo, " + words(31) + ".", std::nullopt},
  };
  // The heard text goes into the message because the rows share this one line, and the line number
  // alone would not tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(transcript::split_voice_prompt(c.heard), c.prompt) << c.heard;
}

TEST(SplitVoicePrompt, WakeWordTies) {
  using transcript::detail::last_wake_word;
  // Two words that both count at the same start: the one listed first wins.
  const std::string_view short_first[] = {"peli", "peli mo"};
  const std::string_view long_first[] = {"peli mo", "peli"};
  // Offsets count from 0 and end is one past the word. "ok " fills 0 to 2, so both words start at
  // 3; "peli" ends at 7 and "peli mo" at 10.
  auto hit = last_wake_word("ok peli mo go", short_first);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->start, 3u);
  EXPECT_EQ(hit->end, 7u);
  hit = last_wake_word("ok peli mo go", long_first);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->end, 10u);
  // Otherwise the occurrence that starts last wins, whatever the list order.
  hit = last_wake_word("peli mo, peli", long_first);
  // "peli mo" starts at 0 and the second "peli" at 9, after the comma and the space, so the
  // shorter and later word is the hit.
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->start, 9u);
  // "peli" is the beginning of "pelimo" but a letter follows it, so it doesn't count as a word
  // here.
  EXPECT_FALSE(last_wake_word("pelimo", short_first));
}

TEST(PromptFor, TranslationTarget) {
  const char* formal = "Thanks for the update. Pelimo, make it more formal.";
  // Without a spoken instruction the whole text becomes the text to work on and the target
  // language supplies the instruction. The spaces around " German " are trimmed first.
  EXPECT_EQ(transcript::prompt_for("See you soon.", " German "), (VoicePrompt{"See you soon.", "translate into German"}));
  EXPECT_EQ(transcript::prompt_for(formal, " German "),
            (VoicePrompt{"Thanks for the update.", "make it more formal. Write the result in German"}));
  // A target of blanks counts as no target, so the result is the plain split, and nullopt when
  // there is no wake word either.
  EXPECT_EQ(transcript::prompt_for(formal, " \t"), transcript::split_voice_prompt(formal));
  EXPECT_EQ(transcript::prompt_for("See you soon.", ""), std::nullopt);
}

TEST(StripPressEnter, Table) {
  struct Case {
    const char* text;
    const char* out;
    // True when something was cut; in the rows with false, out repeats text unchanged.
    bool flag;
  };
  const Case cases[] = {
      {"Hello there, press enter.", "Hello there", true},
      {"Press Enter", "", true},
      {"press, enter", "press, enter", false},
      {"press enter now", "press enter now", false},
      {"hello press enter press enter", "hello press enter", true},
      {"Hello; PRESS ENTER", "Hello", true},
      {"Send it \u2014 press enter!", "Send it \u2014", true},
      {"Express enter", "Express enter", false},
      {"Ça marche, press enter", "Ça marche", true},
      // Only a closing "press enter" is cut, never an earlier one.
      {"To send, press enter. Then wait for the press-enter", "To send, press enter. Then wait for the press-enter",
       false},
      {"press enter, then press enter — …", "press enter, then", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipeline::strip_press_enter(c.text), (pipeline::PressEnter{c.out, c.flag})) << c.text;
  }
}

}  // namespace
}  // namespace pelimo
