/*
 * Checks apply(), which runs the style rules of one category over a text, and word_matches(),
 * which finds whole-word positions. Most tests hold a table for one kind of rule and hand it to
 * run(), which applies each rule alone in its own category. The first two tests call apply() with
 * lists, to check which rules are picked and in what order they act.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/style.h"

namespace pelimo::style {
namespace {

struct Case {
  Rule rule;
  std::string text;
  std::string out;
};

// The category comes from the rule itself, so a case never tests the filtering by category. The
// vocabulary is shared by all cases of a call.
void run(const std::vector<Case>& cases, const std::vector<std::string>& vocabulary = {}) {
  for (const auto& c : cases) {
    const std::vector<Rule> rules = {c.rule};
    EXPECT_EQ(apply(c.text, c.rule.category, rules, vocabulary), c.out) << key(c.rule) << " on: " << c.text;
  }
}

TEST(StyleApply, OnlyRulesOfTheCategory) {
  // Categories compare with case. Had "Email" applied as well, its rule would have removed the
  // period and left "Hi".
  const std::vector<Rule> rules = {{"email", "no_exclamations", "", ""}, {"Email", "no_final_period", "", ""}};
  EXPECT_EQ(apply("Hi!", "chat", rules, {}), "Hi!");
  EXPECT_EQ(apply("Hi!", "email", rules, {}), "Hi.");  // "Email" never applies
  const std::vector<Rule> unknown = {{"chat", "shout", "a", "b"}};
  EXPECT_EQ(apply("a b!", "chat", unknown, {}), "a b!");
}

TEST(StyleApply, RulesRunInOrderOnEachResult) {
  const Rule prefer{"docs", "prefer", "gonna", "Going to"};
  const Rule lower{"docs", "lowercase_start", "", ""};
  // Forward, "gonna go" becomes "Going to go" and is then lowered. Backward, the text already
  // starts in lower case, so the capital from the replacement survives.
  const std::vector<Rule> forward = {prefer, lower}, backward = {lower, prefer};
  EXPECT_EQ(apply("gonna go", "docs", forward, {}), "going to go");
  EXPECT_EQ(apply("gonna go", "docs", backward, {}), "Going to go");
}

TEST(StyleApply, Prefer) {
  const Rule gonna{"docs", "prefer", "gonna", "going to"};
  const Rule empty_from{"docs", "prefer", "", "X"};
  run({
      {gonna, "I'm gonna go, gonna.", "I'm going to go, going to."},
      {gonna, "Gonna", "Gonna"},
      {gonna, "gonnas gonna's", "gonnas gonna's"},
      {gonna, "gonna\u2019s", "going to\u2019s"},  // U+2019 is not a word character
      {gonna, "\u00e9gonna \u4e2dgonna", "\u00e9gonna \u4e2dgonna"},
      {gonna, "gonna\u2014gonna\u00a0gonna", "going to\u2014going to\u00a0going to"},
      {{"docs", "prefer", "ok", "okay"}, "ok, ok ok", "okay, okay okay"},
      {{"docs", "prefer", "aa", "b"}, "aaa aa", "aaa b"},  // no overlapping occurrences
      {{"docs", "prefer", "Straße", "Strasse"}, "die Straße.", "die Strasse."},
      {empty_from, "a, b", "a,X b"},
      {empty_from, "", "X"},
      {empty_from, "!", "X!X"},
  });
}

TEST(StyleApply, WordMatches) {
  EXPECT_EQ(word_matches("a, b", ""), (std::vector<std::size_t>{2}));
  EXPECT_EQ(word_matches("\u00e9 ", ""), (std::vector<std::size_t>{3}));  // boundaries fall between characters
  EXPECT_EQ(word_matches("gonna gonna's x gonna", "gonna"), (std::vector<std::size_t>{0, 16}));
}

// The sign-off is added only to a text of at least three lines, blank ones included, whose first
// non-blank line opens like a greeting and has at most 40 characters. The opening is matched as a
// prefix, so "History" passes as "Hi". A closing such as "Best," or "REGARDS" near the end, or the
// sign-off itself, blocks a second one. Trailing white space is cut before the blank line and the
// sign-off are added.
TEST(StyleApply, SignOff) {
  const Rule thanks{"email", "sign_off", "", "Thanks again"};
  // Three characters and 37 more make exactly 40, the longest greeting line accepted; the row with
  // one more "x" is left alone.
  const std::string forty = "Hi " + std::string(37, 'x');
  std::string accented = "Hi ";
  for (int i = 0; i < 37; ++i) accented += "\u00e9";  // 40 characters, 77 bytes
  run({
      {thanks, "Hi all,\n\nThe build is ready.", "Hi all,\n\nThe build is ready.\n\nThanks again"},
      {thanks, "Hi all,\nThe build is ready.", "Hi all,\nThe build is ready."},
      {thanks, "Hi all,\n\nReady.\nBest,\nJo", "Hi all,\n\nReady.\nBest,\nJo"},
      {thanks, "HELLO all\nx\n  REGARDS  \n\n", "HELLO all\nx\n  REGARDS  \n\n"},
      {thanks, "Hi all,\nx\nThanks again  ", "Hi all,\nx\nThanks again  "},
      {{"email", "sign_off", "", "\u2014 Jo"}, "Hi,\na\nb\nc\n\u2014 Jo \n", "Hi,\na\nb\nc\n\u2014 Jo \n"},
      {{"email", "sign_off", "", ""}, "Hi,\na\nb", "Hi,\na\nb"},
      {thanks, forty + "\na\nb", forty + "\na\nb\n\nThanks again"},
      {thanks, forty + "x\na\nb", forty + "x\na\nb"},
      {thanks, accented + "\na\nb", accented + "\na\nb\n\nThanks again"},
      {thanks, "History of the release\nline two\nline three",
       "History of the release\nline two\nline three\n\nThanks again"},
      {thanks, "\n\n  Dear team,\r\nA\r\nB\r\n", "\n\n  Dear team,\r\nA\r\nB\n\nThanks again"},
      {thanks, "Hi\u00a0all\nx\ny\u00a0\u00a0", "Hi\u00a0all\nx\ny\n\nThanks again"},
      {thanks, "\u00c9coute\nx\ny", "\u00c9coute\nx\ny"},
      {thanks, "Hi", "Hi"},
  });
}

TEST(StyleApply, NoEmDash) {
  const Rule comma{"chat", "no_em_dash", "", ""};
  run({
      {comma, "Wait \u2014 what", "Wait, what"},
      {{"chat", "no_em_dash", "", "-"}, "Wait \u2014 what", "Wait - what"},
      {{"chat", "no_em_dash", "", "."}, "Wait \u2014 what", "Wait. what"},
      {{"chat", "no_em_dash", "", "x"}, "Wait \u2014 what", "Wait, what"},
      {comma, "well\u2014maybe", "well, maybe"},
      {comma, "a \u2014b", "a , b"},
      {comma, "2\u20133 - 4", "2\u20133 - 4"},
  });
}

// The results fit turning each "!" into a period and then halving pairs of periods in one pass:
// "Wow!!!" gives three periods, of which the first two merge, leaving two. The same pass shortens
// an ellipsis that was already there.
TEST(StyleApply, NoExclamations) {
  const Rule rule{"chat", "no_exclamations", "", ""};
  run({
      {rule, "Great!!", "Great."},
      {rule, "Really?!", "Really?"},
      {rule, "Wow!!!", "Wow.."},
      {rule, "Wait... what", "Wait.. what"},
      {rule, "\u00a1Hola!", "\u00a1Hola."},
  });
}

// Only a single period at the very end of the whole text goes, together with the white space after
// it. An ellipsis stays, and so do periods that end earlier lines.
TEST(StyleApply, NoFinalPeriod) {
  const Rule rule{"chat", "no_final_period", "", ""};
  run({
      {rule, "Sounds good. ", "Sounds good"},
      {rule, "Sounds good...", "Sounds good..."},
      {rule, "Line one.\nLine two.", "Line one.\nLine two."},
      {rule, "  Done.\n", "  Done"},
      {rule, "Done.\u00a0", "Done"},
      {rule, ".", ""},
      {rule, "Done!", "Done!"},
      {rule, "", ""},
  });
}

TEST(StyleApply, LowercaseStart) {
  const Rule rule{"chat", "lowercase_start", "", ""};
  run(
      {
          {rule, "Sounds good", "sounds good"},
          {rule, "I think so", "I think so"},
          {rule, "I'm in", "I'm in"},
          {rule, "I\u2019m in", "i\u2019m in"},
          {rule, "PDF attached", "PDF attached"},
          {rule, "\u00c9CLAIR time", "\u00c9CLAIR time"},
          {rule, "Monday works", "Monday works"},
          {rule, "Monday, works", "Monday, works"},
          {rule, " Hello", " Hello"},
          {rule, "\"Hello\"", "\"Hello\""},
          {rule, "\u00c9clair", "\u00e9clair"},
          {rule, "\u0130stanbul it is", "i\u0307stanbul it is"},  // full mapping: two characters
          {rule, "", ""},
      },
      {"Monday"});
}

}  // namespace
}  // namespace pelimo::style
