// Unicode words, trimming, lines and character counts.
#include <gtest/gtest.h>

#include "mcp/text.h"

namespace pelimo::mcp::text {
namespace {

using Words = std::vector<std::string>;

TEST(Words, SplitAtUnicodeSpaceAndLowerCase) {
  const std::pair<const char*, Words> cases[] = {
      {"  Acme  SECURITY\tReview \n", {"acme", "security", "review"}},
      {"ÄRGER\u3000Straße\u00a0ÉTÉ", {"ärger", "straße", "été"}},  // ideographic and no-break spaces
      {"İstanbul", {"i\u0307stanbul"}},                            // full mapping, not the Turkish one
      {"ΟΔΟΣ", {"οδος"}},                                          // final sigma
      {" \t\u2003 ", {}},
      {"", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(words(in), want) << in;
}

// ASCII is folded apart from the rest; the result is what full lower-casing
// of the whole text gives, a sigma's context reaching across ASCII included.
TEST(Lower, WholeTextMappingAcrossAsciiAndTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"Weekly ÜBERBLICK, Réunion ÉTÉ 2024!", "weekly überblick, réunion été 2024!"},
      {"İSTANBUL und STRAẞE", "i\u0307stanbul und straße"},
      {"AΣ", "aς"},                   // final: a cased ASCII letter before, none after
      {"AΣB", "aσb"},                 // not final: a cased ASCII letter follows
      {"ΟΔΟΣ ΣΑ", "οδος σα"},
      {"plain ascii TEXT", "plain ascii text"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower(in), want) << in;
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("\u00a0 x y\t\u3000"), "x y");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_TRUE(blank(" \t\u2028"));
  EXPECT_FALSE(blank(" . "));
}

TEST(Lines, LineFeedsAndCarriageReturns) {
  using L = std::vector<std::string_view>;
  EXPECT_EQ(lines("a\r\nb\n"), (L{"a", "b"}));
  EXPECT_EQ(lines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(lines("a\rb\r"), (L{"a\rb\r"}));
  EXPECT_EQ(lines("\n"), (L{""}));
  EXPECT_TRUE(lines("").empty());
}

TEST(Chars, CountAndTakeByCodePoint) {
  const std::string s = "aé€😀b";
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(take_chars(s, 4), "aé€😀");
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 99), s);
}

}  // namespace
}  // namespace pelimo::mcp::text
