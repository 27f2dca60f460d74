// The Whisper forward pass against an independent numpy computation over
// the same random weights, with the decoder run step by step on its cache.
// The weights are values half precision holds, as the published ones are, so
// the decoder's half-precision copies change nothing but the order of sums.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "local/half.h"
#include "local/log_mel.h"
#include "local/safetensors.h"
#include "local/whisper_run.h"
#include "test_weights.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;

float worst_difference(std::span<const float> a, std::span<const float> b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(WhisperRun, MatchesAnIndependentForwardPass) {
  const fs::path dir = testing::test_dir("pelimo");
  fs::remove_all(dir);
  auto config = testing::tiny_config();
  config.encoder_layers = 2;
  config.decoder_layers = 2;
  config.d_model = 24;
  config.encoder_attention_heads = 3;
  config.decoder_attention_heads = 4;
  testing::write_bytes(dir / "config.json", testing::config_json(config).dump());
  testing::write_bytes(dir / "model.safetensors",
                       testing::safetensors_bytes(testing::half_exact(testing::whisper_tensors(config, 3, 0.2f))));
  auto file = SafeTensors::open(dir / "model.safetensors");
  ASSERT_TRUE(file) << file.error().sentence();
  auto w = build_weights(config, std::move(file).value());
  ASSERT_TRUE(w) << w.error().sentence();

  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(40'000);
  for (auto& s : samples) s = noise(rng);
  const auto mel = log_mel(samples, mel_filter_bank(config.num_mel_bins), config.num_mel_bins);
  const std::size_t frames = 3000;
  std::vector<float> window(config.num_mel_bins * frames);
  for (std::size_t b = 0; b < config.num_mel_bins; ++b)
    std::copy_n(mel.begin() + b * mel_frames(samples.size()), frames, window.begin() + b * frames);
  testing::write_floats(dir / "mel.f32", window);
  const std::vector<std::uint32_t> tokens = {50, 3, 7, 9, 63, 12, 12, 0};
  const auto command = fmt::format("/usr/bin/python3 {} {} {} {} {} {} {}", PELIMO_WHISPER_REFERENCE, dir.string(),
                                   (dir / "mel.f32").string(), frames, fmt::join(tokens, ","),
                                   (dir / "features.f32").string(), (dir / "hidden.f32").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto want_features = testing::read_floats(dir / "features.f32");
  const auto want_hidden = testing::read_floats(dir / "hidden.f32");

  RunState state;
  ASSERT_TRUE(encode(*w, window, frames, state));
  ASSERT_EQ(state.features.size(), want_features.size());
  EXPECT_LT(worst_difference(state.features, want_features), 2e-4f);

  // The prompt at once, then one token at a time on the cache, as greedy decoding runs.
  std::vector<float> hidden;
  for (std::size_t n = 4; n <= tokens.size(); ++n) {
    auto h = decode(*w, state, std::span(tokens).first(n), n == 4);
    ASSERT_TRUE(h) << h.error().sentence();
    hidden = std::move(h).value();
  }
  ASSERT_EQ(hidden.size(), want_hidden.size());
  EXPECT_LT(worst_difference(hidden, want_hidden), 2e-4f);

  // A list that departs from the cached one is computed afresh.
  auto other = tokens;
  other[2] = 8;
  auto h = decode(*w, state, other, false);
  ASSERT_TRUE(h);
  EXPECT_GT(worst_difference(std::span(*h).subspan(2 * 24), std::span(want_hidden).subspan(2 * 24)), 1e-3f);
  EXPECT_LT(worst_difference(std::span(*h).first(2 * 24), std::span(want_hidden).first(2 * 24)), 2e-4f);

  const std::vector<std::uint32_t> outside = {1, 64};
  auto refused = decode(*w, state, outside, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "token 64 is outside the vocabulary");
  RunState empty;
  auto short_mel = encode(*w, std::span(window).first(8 * 2000), 2000, empty);
  ASSERT_FALSE(short_mel);
  EXPECT_EQ(short_mel.error().sentence(), "the encoder takes 3000 frames of 8 bands, not 16000 values");
  fs::remove_all(dir);
}

// An output projection of `rows` × `cols` over `values`, with its 8-bit copy.
struct Projection {
  std::vector<float> values;
  EightBit eight_bit;
  WhisperWeights w;
  Projection(std::vector<float> v, std::size_t rows, std::size_t cols) : values(std::move(v)) {
    eight_bit = to_eight_bit(values.data(), rows, cols);
    w.token_embedding = {values.data(), rows, cols, nullptr, eight_bit.values.data(), eight_bit.scales.data()};
  }
};

TEST(WhisperRun, MaskedLogitsChooseWhatTheFullWeightsChoose) {
  // The 8-bit copy puts token 1 first (0.999 + one step of 0.999/127 against
  // 1.0), the full weights token 0 (1.0035 against 1.0031). Token 2 would win
  // by far but is masked, and so is left out with everything after it.
  Projection p({1.0f, 0.0035f, 0.999f, 0.0041f, 5.0f, 5.0f}, 3, 2);
  const std::vector<float> x = {1.0f, 1.0f}, mask = {0.0f, 0.0f, -INFINITY};
  std::vector<float> eight_bit(3);
  gemv_eight_bit(p.eight_bit.values.data(), p.eight_bit.scales.data(), 3, 2, x.data(), eight_bit.data());
  ASSERT_GT(eight_bit[1], eight_bit[0]);
  const auto scores = masked_logits(p.w, x, mask);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_FLOAT_EQ(scores[0], 1.0035f);
  EXPECT_FLOAT_EQ(scores[1], 1.0031f);
}

TEST(WhisperRun, MaskedLogitsStayWithinTheirBound) {
  // Random projections and hidden states: the largest masked logit is where
  // the full-precision logits have it, and every value is within its row's
  // bound of the full one.
  const std::size_t rows = 3000, cols = 64;
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(rows * cols);
  for (auto& v : values) v = 0.05f * normal(rng);
  Projection p(values, rows, cols);
  std::vector<float> mask(rows + 10, -INFINITY);  // the mask may be longer than the projection
  for (std::size_t r = 0; r < rows; ++r) mask[r] = r % 7 == 2 ? -INFINITY : 0.0f;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> x(cols);
    for (auto& v : x) v = normal(rng);
    const auto full = logits(p.w, x);
    const auto scores = masked_logits(p.w, x, mask);
    ASSERT_EQ(scores.size(), rows);
    double l1 = 0;
    for (float v : x) l1 += std::abs(v);
    std::size_t want = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const float masked = full[r] + mask[r];
      if (masked > full[want] + mask[want]) want = r;
      if (std::isinf(masked)) {
        ASSERT_TRUE(std::isinf(scores[r]) && scores[r] < 0) << r;
      } else {
        ASSERT_NEAR(scores[r], masked, p.eight_bit.scales[r] * 0.51 * l1) << r;
      }
    }
    ASSERT_EQ(std::max_element(scores.begin(), scores.end()) - scores.begin(), static_cast<std::ptrdiff_t>(want));
  }
}

}  // namespace
}  // namespace pelimo::local
