// The tokenizer: identifiers by exact text, byte-level decoding, and the
// sentences of malformed files.
#include <gtest/gtest.h>

#include "local/tokenizer.h"
#include "test_tokenizer.h"

namespace pelimo::local {
namespace {

// The vocabulary helper gives each byte a token numbered by its own value, 0 to 255, then the four
// words take 256 to 259 and the special tokens follow. The words are written in the byte-level
// alphabet, where \xC4\xA0 (U+0120) stands for a space.
TEST(Tokenizer, LooksUpTokensAndDecodesBytes) {
  auto v = testing::whisper_vocabulary({"\xC4\xA0hello", "\xC4\xA0wor", "ld", "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9"});
  auto t = Tokenizer::parse(v.json.dump());
  ASSERT_TRUE(t) << t.error().sentence();
  EXPECT_EQ(t->id("<|endoftext|>"), 256u + 4);
  EXPECT_EQ(t->id("<|startoftranscript|>"), 256u + 5);
  EXPECT_EQ(t->id("<|en|>"), 256u + 6);
  // English is 262 and this is the last of the 98 languages after it, so 360.
  EXPECT_EQ(t->id("<|su|>"), 256u + 6 + 98);
  EXPECT_EQ(t->id("\xC4\xA0hello"), 256u);
  EXPECT_EQ(t->id("<|xx|>"), std::nullopt);
  // Lookup compares the stored text, so the word without its space character is not found.
  EXPECT_EQ(t->id("hello"), std::nullopt);

  const std::uint32_t sot = *t->id("<|startoftranscript|>"), eot = *t->id("<|endoftext|>");
  struct Case {
    std::vector<std::uint32_t> ids;
    std::string text;
  };
  // The bytes of all tokens have to be joined before UTF-8 is checked: 0xC3 alone is incomplete,
  // and 0xA9 from the next token completes it, whereas '!' cannot and is kept after the
  // replacement character.
  const Case cases[] = {
      {{sot, 256, 257, 258, eot}, " hello world"},  // special tokens left out
      {{259}, "\xC3\xA9t\xC3\xA9"},                 // "été" from one token
      {{0xC3, 0xA9}, "\xC3\xA9"},                   // "é" split over two byte tokens
      {{0xC3, '!'}, "\xEF\xBF\xBD!"},               // a stray byte becomes U+FFFD
      {{10}, "\n"},                                 // a control byte, written as its stand-in character
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto text = t->decode(c.ids);
    ASSERT_TRUE(text) << text.error().sentence();
    EXPECT_EQ(*text, c.text);
  }
  // An identifier past the vocabulary fails the whole call, unlike a special token, which is
  // dropped silently.
  auto unknown = t->decode(std::vector<std::uint32_t>{1'000'000});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().sentence(), "unknown token identifier 1000000");
}

TEST(Tokenizer, MalformedFilesGiveASentence) {
  const auto good = testing::whisper_vocabulary({}).json;
  // Each edit works on its own copy, so one case's damage never reaches the next.
  auto changed = [&](auto edit) {
    auto j = good;
    edit(j);
    return j.dump();
  };
  struct Case {
    std::string text, sentence;
  };
  // The token ! normally has the identifier 33, its byte value; giving it 1 collides with the
  // token of byte 1. An empty sentence marks a failure whose wording is checked only up to its
  // prefix.
  const Case cases[] = {
      {"{", ""},
      {"[]", "the tokenizer file is invalid: it is not an object"},
      {changed([](auto& j) { j.erase("model"); }), "the tokenizer file is invalid: it has no model"},
      {changed([](auto& j) { j["model"]["type"] = "WordPiece"; }),
       "the tokenizer file is invalid: its model is not BPE"},
      {changed([](auto& j) { j["decoder"] = nullptr; }),
       "the tokenizer file is invalid: its decoder is not byte-level"},
      {changed([](auto& j) { j["model"].erase("vocab"); }),
       "the tokenizer file is invalid: its model has no vocabulary"},
      {changed([](auto& j) { j["model"]["vocab"]["!"] = -1; }),
       "the tokenizer file is invalid: the token ! has the identifier integer `-1`"},
      {changed([](auto& j) { j["model"]["vocab"]["!"] = 1; }),
       "the tokenizer file is invalid: the identifier 1 belongs to two tokens"},
      {changed([](auto& j) { j["added_tokens"] = "none"; }),
       "the tokenizer file is invalid: its added tokens are not a list"},
      {changed([](auto& j) { j["added_tokens"][0].erase("content"); }),
       "the tokenizer file is invalid: an added token lacks its content or identifier"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::parse(c.text);
    ASSERT_FALSE(t) << c.text.substr(0, 80);
    if (c.sentence.empty()) {
      EXPECT_TRUE(t.error().sentence().starts_with("the tokenizer file is invalid: ")) << t.error().sentence();
    } else {
      EXPECT_EQ(t.error().sentence(), c.sentence);
    }
  }
}

}  // namespace
}  // namespace pelimo::local
