// The engine against whisper.cpp on the same random weights of the base
// shape and the same 30 s spectrogram: the encoder's output agrees within a
// stated tolerance and greedy decoding gives the same tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "local/chunk_decoder.h"
#include "local/engine.h"
#include "local/log_mel.h"
#include "local/whisper_run.h"
#include "whisper_cpp_peer.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;

// The weights are the same (half-precision values, held exactly by both
// files), the arithmetic is not: whisper.cpp rounds the activations to half
// precision for its products with half-precision weights, and its GELU is a
// tanh approximation looked up in a half-precision table where the engine's
// is the exact error-function form. Over six layers that moves the
// normalised features (unit spread) by up to 2.7e-3 (measured); the tolerance
// leaves a margin of about four.
constexpr float kFeatureTolerance = 1e-2f;

TEST(WhisperCppReference, SameFeaturesAndGreedyTokensOnBaseShapedWeights) {
  const fs::path dir = testing::test_dir("pelimo");
  fs::remove_all(dir);
  const auto config = testing::whisper_shape("base");
  const auto row = testing::install_model(dir, "base", testing::random_whisper_files(config, 26));
  const fs::path model_dir = dir / "models" / "base";
  ASSERT_TRUE(testing::convert_to_ggml(model_dir, dir / "ggml.bin"));

  auto engine = load_engine(dir, row, std::chrono::steady_clock::now());
  ASSERT_TRUE(engine) << engine.error().sentence();
  const auto samples = testing::test_audio();
  const auto mel = log_mel(samples, engine->filters, config.num_mel_bins);
  const std::size_t frames = 3000, all_frames = mel.size() / config.num_mel_bins;
  std::vector<float> window(config.num_mel_bins * frames);
  for (std::size_t b = 0; b < config.num_mel_bins; ++b)
    std::copy_n(mel.begin() + b * all_frames, frames, window.begin() + b * frames);
  testing::write_floats(dir / "mel.f32", window);

  const std::vector<std::uint32_t> prompt = {50258, 50259, 50359, 50363};  // start, English, transcribe, no timestamps
  const std::uint32_t end_of_text = 50257;
  ASSERT_EQ(engine->tokenizer.id("<|startoftranscript|>"), prompt[0]);
  ASSERT_EQ(engine->tokenizer.id("<|notimestamps|>"), prompt[3]);
  const auto mask = suppression_mask(config, end_of_text, prompt[3]);
  std::vector<std::uint32_t> blocked;
  for (std::uint32_t id = 0; id < mask.size(); ++id)
    if (std::isinf(mask[id])) blocked.push_back(id);

  ASSERT_TRUE(encode(engine->weights, window, frames, engine->run));
  const auto features = engine->run.features;
  auto ours = greedy_decode(*engine, prompt, mask, end_of_text, std::nullopt, 224);
  ASSERT_TRUE(ours) << ours.error().sentence();

  testing::PeerRequest request;
  request.model = dir / "ggml.bin";
  request.threads = 2;
  request.mel = dir / "mel.f32";
  request.prompt = prompt;
  request.blocked = blocked;
  request.end_of_text = end_of_text;
  request.max_tokens = 224;
  request.flash_attention = false;
  request.work = dir;
  const auto peer = testing::run_peer(request);
  ASSERT_TRUE(peer);

  // whisper.cpp keeps the features position after position, as the engine does.
  ASSERT_EQ(peer->features.size(), features.size());
  float worst = 0;
  double sum_sq = 0;
  for (std::size_t i = 0; i < features.size(); ++i) {
    worst = std::max(worst, std::abs(features[i] - peer->features[i]));
    sum_sq += static_cast<double>(features[i]) * features[i];
  }
  RecordProperty("features_worst_difference", std::to_string(worst));
  EXPECT_LT(worst, kFeatureTolerance) << "features RMS " << std::sqrt(sum_sq / static_cast<double>(features.size()));

  // The engine also stops on a repeated phrase; whisper.cpp's loop runs on.
  ASSERT_GE(ours->tokens.size(), 32u);
  const auto compared = ours->repeated ? ours->tokens.size() : peer->tokens.size();
  ASSERT_LE(compared, peer->tokens.size());
  EXPECT_EQ(ours->tokens, std::vector(peer->tokens.begin(), peer->tokens.begin() + compared));
  std::cout << "worst feature difference " << worst << ", " << ours->tokens.size() << " tokens"
            << (ours->repeated ? " (stopped on a repeated phrase)" : "") << "\n";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelimo::local
