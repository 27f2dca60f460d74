/*
 * Fixes how UTF-8 text is decoded, lower-cased, trimmed and split, with broken bytes among the
 * inputs. A byte that starts no valid sequence counts as one U+FFFD of length 1, and the decoding,
 * lower-casing and counting checks all rely on that rule.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/unicode.h"

namespace pelimo::text {
namespace {

TEST(Decode, MalformedBytesAreSingleReplacements) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t len;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe4\xb8\xad", U'\u4e2d', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xc0\xaf", kReplacement, 1},          // overlong
      {"\xed\xa0\x80", kReplacement, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xe4\xb8", kReplacement, 1},          // cut short
      {"\x80", kReplacement, 1},
      {"\xff", kReplacement, 1},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp) << c.bytes;
    EXPECT_EQ(d.len, c.len) << c.bytes;
  }
  // Backwards: a whole sequence, or one stray byte when the sequence is broken.
  EXPECT_EQ(decode_before("x\xe4\xb8\xad", 4).len, 3u);
  // Both bytes are continuation bytes with no lead byte before them, so only the last one is
  // taken.
  EXPECT_EQ(decode_before("x\xb8\xad", 3).len, 1u);
  // The extra byte at the end is stray even though a whole character stands right before it.
  EXPECT_EQ(decode_before("\xe4\xb8\xad\xad", 4).cp, kReplacement);
  EXPECT_EQ(decode_before("a\xef\xbf\xbd", 4).len, 3u);  // a real U+FFFD is one character
  EXPECT_EQ(char_count("a\xc3\xa9\xff"), 3u);
}

TEST(Lower, FullMappingOnlyWhereAsked) {
  EXPECT_EQ(lower("\u00c9COLE Stra\u00dfe"), "\u00e9cole stra\u00dfe");
  // A capital sigma at the end of a word has its own small form, so lower cannot map each
  // character alone.
  EXPECT_EQ(lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  // One code point can become two, here i and a combining dot.
  EXPECT_EQ(lower(U'\u0130'), "i\u0307");
  EXPECT_EQ(ascii_lower("\u00c9A"), "\u00c9a");
  EXPECT_EQ(lower("A\xff"), "a\ufffd");
}

TEST(WhiteSpace, UnicodeSplitAndTrim) {
  EXPECT_EQ(trim("\u00a0\u3000 x y\u2029\t"), "x y");
  EXPECT_EQ(trim("\u2003 a\u00a0b \u0085\n"), "a\u00a0b");
  EXPECT_EQ(trim(" \u200b "), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  // A run of white space separates once, and none at the end adds an empty piece.
  EXPECT_EQ(split_white_space("a\u00a0b\u3000\u3000c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(word_count(" one\u2003two  three "), 3u);
  EXPECT_EQ(word_count(""), 0u);
}

}  // namespace
}  // namespace pelimo::text
