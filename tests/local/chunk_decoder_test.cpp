// Chunk decoding and its decisions, on designed models whose greedy output
// is known, and the whole transcription of a dictation.
#include <gtest/gtest.h>

#include "designed_model.h"
#include "local/chunk_decoder.h"
#include "local/transcribe.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks decoding at three levels: the pure rules on tokens and scores, single chunks run through
// a model built to say a known text, and a whole dictation that is cut into chunks. A fixture test
// shapes the design first, then run() writes it to disk as model files, loads a new engine from
// them and decodes under the slot's lock. Outcomes are compared as a text or as the exact error
// sentence, so a changed sentence fails here too.
const std::string kNotClearText =
    "On-device speech wasn't clear enough. Please try again, or choose the Accurate model in Settings.";
const std::string kRepeatedText =
    "On-device speech repeated itself. Please try again, or choose the Accurate model in Settings.";

TEST(ChunkRules, RepeatedPhrases) {
  using V = std::vector<std::uint32_t>;
  // The cases ask for three copies in a row of a phrase of at least four tokens, so twelve tokens
  // is the least that can count. In the last case the third copy of 1 2 3 4 5 ends in 6, so it
  // does not match.
  const std::pair<V, bool> cases[] = {
      {{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, true},
      {{5, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, true},
      {{2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, false},  // eleven
      {{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 5}, false},
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, true},   // phrase of 4 equal tokens
      {{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, false},  // a phrase of 3 is too short
      {{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, true},
      {{9, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 6}, false},
  };
  for (const auto& [tokens, repeats] : cases)
    EXPECT_EQ(repeats_phrase(tokens), repeats) << ::testing::PrintToString(tokens);
}

TEST(ChunkRules, BudgetAndDecisions) {
  // The expected values fit 12 tokens per second of 16 kHz audio plus 16, held between 32 and half
  // the second argument. One second would give 28 and is raised to 32; 30 seconds give 376, which
  // 448 cuts to 224.
  EXPECT_EQ(token_budget(16'000, 448), 32u);
  EXPECT_EQ(token_budget(160'000, 448), 136u);
  EXPECT_EQ(token_budget(480'000, 448), 224u);
  EXPECT_EQ(token_budget(480'000, 1000), 376u);
  // Half of 64 is 32, so the lower and the upper limit meet here.
  EXPECT_EQ(token_budget(1, 64), 32u);

  struct Case {
    float no_speech, average;
    bool exhausted;
    Verdict verdict;
  };
  // Empty needs both a no-speech value above 0.6 and an average below −1, and it wins even when
  // the budget is exhausted. Otherwise a low average or an exhausted budget gives NotClear.
  const Case cases[] = {
      {0.6f, -1.5f, false, Verdict::NotClear},                                           // exactly 0.6 is not above it
      {0.61f, -1.5f, false, Verdict::Empty},      {0.61f, -1.0f, false, Verdict::Text},  // exactly −1 passes
      {0.0f, -1.0001f, false, Verdict::NotClear}, {0.9f, -0.2f, true, Verdict::NotClear},
      {0.9f, -1.5f, true, Verdict::Empty},        {0.0f, 0.0f, false, Verdict::Text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide(c.no_speech, c.average, c.exhausted), c.verdict) << c.no_speech << " " << c.average;
}

class DesignedDecoding : public ::testing::Test {
 protected:
  fs::path dir = testing::test_dir("pelimo");
  testing::DesignedModel design;
  FakeClock clock;
  // The wait lasts an hour, far longer than a test, so whatever waits through it does not resume
  // while the slot is in use.
  Residency residency{&clock, [] { std::this_thread::sleep_for(1h); }};
  EngineSlot& slot = *new EngineSlot;  // the watcher may outlive the test

  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Loads the design as it stands and decodes `samples` with it.
  Result<std::string> run(const std::vector<float>& samples, std::string_view language = "en") {
    const auto row = testing::install_model(dir, "base", design.files());
    std::lock_guard lock(slot.mu);
    // Each run installs under the same name and folder, so an engine kept from an earlier design
    // could be reused in place of the new one.
    slot.engine.reset();
    auto engine = engine_for(slot, dir, row, residency);
    if (!engine) return engine.error();
    return transcribe_chunk(**engine, samples, language);
  }

  // The default second of sound has a budget of 32 tokens. The waveform only has to be loud enough
  // to count as sound, since the design fixes the output.
  static std::vector<float> speech(std::size_t n = 16'000) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    return s;
  }
};

void expect_text(const Result<std::string>& r, const std::string& text) {
  // A failed assertion returns from this helper only, which keeps `*r` from being read on an
  // error; the calling test goes on.
  ASSERT_TRUE(r) << r.error().sentence();
  EXPECT_EQ(*r, text);
}

void expect_error(const Result<std::string>& r, const std::string& sentence) {
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().sentence(), sentence);
}

TEST_F(DesignedDecoding, GivesTheDesignedText) {
  // The bytes C4 A0 are the vocabulary's mark for a space, so the raw text starts with one and the
  // result is expected without it.
  design.generate({"\xC4\xA0hello", "\xC4\xA0world", "!"});
  expect_text(run(speech()), "hello world!");
}

TEST_F(DesignedDecoding, EndOfTextFirstGivesEmptyText) {
  design.generate({});
  expect_text(run(speech()), "");
}

TEST_F(DesignedDecoding, SilenceSkipsTheModel) {
  // A model that would fail: it never ends.
  std::vector<std::string> endless;
  for (char c = 'a'; c <= 'z'; ++c) endless.push_back(std::string(1, c));
  for (char c = 'A'; c <= 'H'; ++c) endless.push_back(std::string(1, c));
  // The letters are all different, so the repetition rule cannot end the run with the other error.
  design.generate(endless, false);
  std::vector<float> quiet(480'000, 0.00005f);
  expect_text(run(quiet), "");
  // One sample of magnitude 0.0001 among 480,000 is enough to reach the model, and its minus sign
  // shows that magnitude counts, not value.
  quiet[1234] = -0.0001f;
  expect_error(run(quiet), kNotClearText);
}

TEST_F(DesignedDecoding, BudgetRunsOut) {
  std::vector<std::string> tokens;
  for (char c = 'a'; c <= 'z'; ++c) tokens.push_back(std::string(1, c));
  for (char c = 'A'; c <= 'E'; ++c) tokens.push_back(std::string(1, c));
  design.generate(tokens);  // 31 tokens, then the end: inside a budget of 32
  expect_text(run(speech()), "abcdefghijklmnopqrstuvwxyzABCDE");
  tokens.push_back("F");  // 32 tokens, no end within the budget
  // "F" takes position 34, where the end token stood, and the end moves to 35; 32 steps from
  // position 3 stop at 34.
  design.generate(tokens);
  expect_error(run(speech()), kNotClearText);
}

TEST_F(DesignedDecoding, RepetitionStopsDecoding) {
  // The third "a b c d" is complete at the twelfth token, before "e" and the end come up.
  design.generate({"a", "b", "c", "d", "a", "b", "c", "d", "a", "b", "c", "d", "e"});
  expect_error(run(speech()), kRepeatedText);
}

TEST_F(DesignedDecoding, SuppressedTokensAreNeverChosen) {
  // "#" is in the configuration's suppressed tokens; the runner-up "x" is chosen.
  design.set_position(3, {{"#", 1.0f}, {"x", 0.9f}});
  design.set_position(4, {{"<|notimestamps|>", 1.0f}, {"y", 0.9f}});
  // The end token must stay eligible although language and control tokens are barred.
  design.set_position(5, {{"<|en|>", 1.0f}, {"<|endoftext|>", 0.9f}});
  expect_text(run(speech()), "xy");
}

TEST_F(DesignedDecoding, LowConfidenceAndTheNoSpeechRule) {
  // Three equally likely tokens at each step: log-probability about −1.1.
  for (std::size_t i = 3; i < 6; ++i) design.set_position(i, {{"a", 1.0f}, {"b", 1.0f}, {"c", 1.0f}});
  // The end is almost certain, so averaging it in would give about −0.8 and pass; the verdicts
  // below rest on the three letters alone.
  design.set_position(6, {{"<|endoftext|>", 1.0f}});

  // No-speech probability at the start-of-transcript position, just either
  // side of 0.6, by how strongly a second token competes with it.
  auto no_speech_at = [&](double wanted) {
    // At 0 the no-speech token is almost certain and at 1 the two tie near one half, so bisection
    // can reach values between those. A larger r lowers the probability, hence `lo` moves up while
    // it is still too high.
    double lo = 0, hi = 1;
    for (int k = 0; k < 60; ++k) {
      const double r = (lo + hi) / 2;
      design.set_position(0, {{"<|nospeech|>", 1.0f}, {"<|ja|>", static_cast<float>(r)}});
      (design.probability(0, "<|nospeech|>") > wanted ? lo : hi) = r;
    }
    // Position 0 keeps the last r tried, and the next run() decodes with it.
    return design.probability(0, "<|nospeech|>");
  };
  EXPECT_NEAR(no_speech_at(0.605), 0.605, 0.001);
  expect_text(run(speech()), "");
  EXPECT_NEAR(no_speech_at(0.595), 0.595, 0.001);
  expect_error(run(speech()), kNotClearText);

  // Confident output passes whatever the no-speech probability.
  design.generate({"o", "k"});
  expect_text(run(speech()), "ok");
}

TEST_F(DesignedDecoding, LanguageDetectionAndTies) {
  design.set_position(0, {{"<|en|>", 1.0f}, {"<|de|>", 1.0f}, {"<|fr|>", 0.5f}});
  design.generate({"o", "k"});
  const auto row = testing::install_model(dir, "base", design.files());
  std::lock_guard lock(slot.mu);
  auto engine = engine_for(slot, dir, row, residency);
  ASSERT_TRUE(engine) << engine.error().sentence();
  auto& e = **engine;
  // detect_language takes no samples, so a chunk has to be encoded before it is called.
  ASSERT_TRUE(transcribe_chunk(e, speech(), "multi"));  // encodes a chunk
  auto detected = detect_language(e, design.id("<|startoftranscript|>"));
  ASSERT_TRUE(detected) << detected.error().sentence();
  // Two languages tie exactly at position 0, and the second one named there is expected to win.
  EXPECT_EQ(*detected, design.id("<|de|>"));

  // Case and anything after the hyphen are ignored. Unknown codes give no token rather than an
  // error, unlike token() below.
  const std::pair<std::string, std::optional<std::string>> languages[] = {
      {"pt-BR", "<|pt|>"},     {"EN", "<|en|>"},       {"es-419", "<|es|>"}, {"haw", "<|haw|>"},
      {"multi", std::nullopt}, {"auto", std::nullopt}, {"", std::nullopt},   {"xx", std::nullopt}};
  for (const auto& [language, want] : languages) {
    auto got = language_token(e.tokenizer, language);
    if (want) {
      EXPECT_EQ(got, design.id(*want)) << language;
    } else {
      EXPECT_EQ(got, std::nullopt) << language;
    }
  }
  auto missing = token(e.tokenizer, "<|translate it|>");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sentence(), "missing token <|translate it|>");
}

TEST_F(DesignedDecoding, TranscribesADictationInChunks) {
  design.generate({"\xC4\xA0hello"});
  const auto row = testing::install_model(dir, "base", design.files());
  std::vector<std::int16_t> samples(1'000'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  auto text = transcribe(dir, row, samples, 16000, "en", slot, residency);
  // Each chunk yields its own trimmed "hello", and the texts are joined with one space.
  expect_text(text, "hello hello hello");  // chunks of 480,000, 480,000 and 40,000 samples

  auto none = transcribe(dir, row, std::span<const std::int16_t>(), 48000, "en", slot, residency);
  expect_text(none, "");

  auto absent = row;
  // One byte of difference between the listed size and the file on disk makes the model count as
  // not downloaded.
  absent.files[2].size += 1;
  expect_error(transcribe(dir, absent, samples, 16000, "en", slot, residency),
               "Download the on-device speech model in Settings first.");
  expect_error(transcribe(dir, "tiny", samples, 16000, "en"), "Unknown speech model");
}

}  // namespace
}  // namespace pelimo::local
