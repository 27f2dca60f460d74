/*
 * Covers the two ways a snippet is used: exact_snippet() picks one when the whole utterance is its
 * trigger, and expand_snippets() replaces triggers inside a longer text. The two match
 * differently, the first ignoring punctuation and spacing and the second taking the trigger's
 * inner spacing literally. In both, the order of the list matters. snippet_triggers() is checked
 * for returning the triggers unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/snippets.h"

namespace pelimo::pipeline {
namespace {

// Both sides are reduced to bare words before they are compared, so "E-mail sig" meets "e mail
// sig". An empty utterance and "?!" reduce to nothing, as the trigger "!!!" does, and so find
// "bang"; the white-space trigger ahead of it is passed over.
TEST(ExactSnippet, Table) {
  const std::vector<Snippet> list = {
      {"   ", "blank"},           {"my address", "1 Main St"}, {"My  Address!", "second"},
      {"e mail sig", "-- sig"},   {"café", "coffee"},         {"!!!", "bang"},
  };
  struct Case {
    const char* heard;
    const char* text;  // nullptr: no snippet
  };
  const Case cases[] = {
      {"My address.", "1 Main St"},  // the first of two alike triggers wins
      {"  MY ADDRESS  ", "1 Main St"},
      {"E-mail sig", "-- sig"},
      {"Café.", "coffee"},
      {"CAFÉ", nullptr},  // only ASCII capitals fold
      {"?!", "bang"},     // punctuation only matches the punctuation trigger
      {"", "bang"},
      {"my address please", nullptr},
      {"...My, address!!! ???", "1 Main St"},
  };
  for (const auto& c : cases) {
    auto hit = exact_snippet(c.heard, list);
    if (c.text == nullptr) {
      EXPECT_FALSE(hit) << c.heard;
    } else {
      // Stops the test here on a miss, since the next line reads through hit.
      ASSERT_TRUE(hit) << c.heard;
      EXPECT_EQ(hit->text, c.text) << c.heard;
    }
  }
  // With no punctuation trigger in the list, the empty utterance finds nothing, which shows that a
  // blank trigger is skipped.
  const std::vector<Snippet> blank_only = {{" \t ", "blank"}};
  EXPECT_FALSE(exact_snippet("", blank_only));
}

// A trigger counts only where no letter touches it on either side, so "brbs" and "brbbrb" stay
// whole. ASCII case is ignored in the match, and the inserted text keeps its own case.
TEST(ExpandSnippets, Table) {
  const std::vector<Snippet> brb = {{"brb", "be right back"}};
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"ok brb, bye", "ok be right back, bye"},
      {"BRB!", "be right back!"},
      {"brbs", "brbs"},
      {"abrb", "abrb"},
      {"brbbrb", "brbbrb"},
      {"brb brb", "be right back be right back"},
      {"\u00e9brb", "\u00e9brb"},            // é is a letter
      {"brb\u4e2d", "brb\u4e2d"},            // so is 中
      {"brb\u3002", "be right back\u3002"},  // the ideographic full stop is not
      {"\u00a0brb", "\u00a0be right back"},
      {"\xff" "brb", "\xff" "be right back"},  // a stray byte is no letter
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_snippets(c.text, brb), c.out) << c.text;

  // White space around a stored trigger, NBSP included, is trimmed before the search.
  const std::vector<Snippet> padded = {{" brb\u00a0", "be right back"}};
  EXPECT_EQ(expand_snippets("ok brb", padded), "ok be right back");
  // A trigger with a non-ASCII letter is not expanded inside a text, although exact_snippet()
  // above accepts the same one.
  const std::vector<Snippet> accented = {{"café", "coffee"}};
  EXPECT_EQ(expand_snippets("un café noir", accented), "un café noir");
  const std::vector<Snippet> spaced = {{"my sig", "Jo"}};
  EXPECT_EQ(expand_snippets("my  sig", spaced), "my  sig");
  EXPECT_EQ(expand_snippets("MY SIG.", spaced), "Jo.");
}

// Each snippet makes one pass over the result of those before it. Forward, "sig" becomes "Best,
// brb team" and the later brb pass changes it again; backward, the brb pass has already run on
// "sig" and found nothing.
TEST(ExpandSnippets, ChainsInListOrderOnly) {
  const std::vector<Snippet> forward = {{"sig", "Best, brb team"}, {"brb", "be right back"}};
  const std::vector<Snippet> backward = {{"brb", "be right back"}, {"sig", "Best, brb team"}};
  EXPECT_EQ(expand_snippets("sig", forward), "Best, be right back team");
  EXPECT_EQ(expand_snippets("sig", backward), "Best, brb team");
  // A text that contains its own trigger is inserted once, not re-scanned.
  const std::vector<Snippet> ok = {{"ok", "ok ok"}};
  EXPECT_EQ(expand_snippets("ok", ok), "ok ok");
  // Texts are used exactly as stored.
  const std::vector<Snippet> raw = {{"addr", "  Main St\n"}};
  EXPECT_EQ(expand_snippets("at addr", raw), "at   Main St\n");
}

TEST(SnippetTriggers, AsStored) {
  EXPECT_TRUE(snippet_triggers({}).empty());
  // Neither trimming nor dropping of blanks happens here, unlike in the matching functions.
  const std::vector<Snippet> list = {{" brb ", "x"}, {"", "y"}};
  EXPECT_EQ(snippet_triggers(list), (std::vector<std::string>{" brb ", ""}));
}

}  // namespace
}  // namespace pelimo::pipeline
