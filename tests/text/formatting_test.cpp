#include <gtest/gtest.h>

#include <string>

#include "text/formatting.h"

namespace pelimo {
namespace {

std::string plain_words(int n) {
  const char* pool[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india"};
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + pool[i % 9];
  return s;
}

TEST(NeedsFormatting, Table) {
  struct Case {
    std::string text;
    bool yes;
  };
  const Case cases[] = {
      {"um I think we should go", true},
      {"UM.", true},
      {"I I think so", true},
      {"bye bye", true},
      {"That was it. And then we left", true},
      {"That was it. and then we left", false},
      {"That was it. And, well", true},
      {"Is it? Because I can", true},
      {"That was it, And then", false},  // no sentence mark before
      {"It is sort of blue", true},
      {"Put a question mark here", true},
      {"Hello world", false},
      {plain_words(16), true},
      {plain_words(15), false},
      {plain_words(15) + " \u2014 !!", false},  // pieces of punctuation only are not words
      {"don't don't", true},
      {"\u201cActually\u201d, no", true},  // quotes trimmed from the filler
      {"Straße STRASSE", false},           // lower-casing keeps ß: not the same word
      {"ÉCOLE école", true},               // full lower-casing of É
      {"\u039c\u0391\u03a3 \u03bc\u03b1\u03c2", true},                 // Greek capitals fold, final sigma included
      {"new\u00a0line", true},             // NBSP separates words
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript::needs_formatting(c.text), c.yes) << c.text;
}

TEST(NeedsLeadingSpace, Table) {
  struct Case {
    char32_t previous;
    const char* text;
    bool yes;
  };
  const Case cases[] = {
      {U'o', "world", true},
      {U'.', "Next", true},
      {U'\u201d', "He", true},
      {U'a', "\u201cQuote\u201d", true},
      {U'%', "(x)", true},
      {U'\u00e9', "\u00c9t\u00e9", true},  // accented letters are letters
      {U'(', "x", false},
      {U'o', ", x", false},
      {U' ', "x", false},
      {U'\u00a0', "x", false},            // NBSP is white space
      {U'o', "\u00a0x", false},
      {U'o', "\nx", false},
      {U'\u4e2d', "abc", false},
      {U'a', "\u4e2d\u6587", false},
      {U'a', "\uff21", false},            // full-width forms
      {U'-', "x", false},
      {U'o', "", false},
      {U'o', "\xff", false},              // a stray byte is no letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcript::needs_leading_space(c.previous, c.text), c.yes)
        << static_cast<unsigned>(c.previous) << " / " << c.text;
}

}  // namespace
}  // namespace pelimo
