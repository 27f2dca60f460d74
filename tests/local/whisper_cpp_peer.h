#pragma once
// whisper.cpp as the engine's peer in the reference test and the benchmark:
// random models of the published Whisper shapes with a full-size vocabulary,
// their conversion to whisper.cpp's file format, and runs of the driver
// (tools/whisper_cpp) on the same input as the engine.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "local/model_config.h"
#include "test_models.h"

namespace pelimo::testing {

// The published shapes; `layers` limits both stacks (0: the shape's own).
inline local::ModelConfig whisper_shape(const std::string& name, std::uint32_t layers = 0) {
  local::ModelConfig c;
  c.num_mel_bins = 80;
  c.max_source_positions = 1500;
  c.vocab_size = 51865;
  c.max_target_positions = 448;
  const bool small = name == "small";
  c.d_model = small ? 768 : 512;
  c.encoder_attention_heads = c.decoder_attention_heads = small ? 12 : 8;
  c.encoder_layers = c.decoder_layers = layers != 0 ? layers : small ? 12 : 6;
  c.suppress_tokens = {1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,
                       58,    59,    60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,
                       542,   873,   893,   902,   918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,
                       3253,  3268,  3536,  3846,  3961,  4183,  4667,  6585,  6647,  7273,  9061,  9383,  10428,
                       10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635, 15265, 15618, 16553, 16604, 18362,
                       18956, 20075, 21675, 22520, 26130, 26161, 26435, 28279, 29464, 31650, 32302, 32470, 36865,
                       42863, 47425, 49870, 50254, 50258, 50358, 50359, 50360, 50361, 50362};
  return c;
}

// A model of configuration `c` with random weights and a vocabulary laid out
// as the published one: end of text at 50,257, the special tokens after it,
// the rows past them (timestamps) without text. The weights are values that
// half precision holds exactly, so that whisper.cpp's file (whose matrices
// are half precision) holds the very same model.
inline TestModelFiles random_whisper_files(const local::ModelConfig& c, std::uint32_t seed) {
  std::vector<std::string> words;
  for (int i = 0; words.size() < 50'257 - 256; ++i) words.push_back(fmt::format("w{}", i));
  auto vocabulary = whisper_vocabulary(words);
  return {config_json(c).dump(2), vocabulary.json.dump(), safetensors_bytes(half_exact(whisper_tensors(c, seed)))};
}

// 30 s at 16 kHz of changing tones over noise, the same on every call.
inline std::vector<float> test_audio(std::size_t samples = 480'000) {
  std::vector<float> out(samples);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    const double pitch = 150.0 + 100.0 * std::sin(t * 0.7) + 40.0 * std::sin(t * 3.1);
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
    out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * pitch * t) * (0.6 + 0.4 * std::sin(t * 1.3)) + noise);
  }
  return out;
}

// Converts the model in `model_dir` to whisper.cpp's format at `out`.
inline bool convert_to_ggml(const std::filesystem::path& model_dir, const std::filesystem::path& out,
                            const std::optional<std::filesystem::path>& filters = std::nullopt) {
  const auto command = fmt::format("/usr/bin/python3 {} {} {}{}", PELIMO_WHISPER_CPP_TO_GGML, model_dir.string(),
                                   out.string(), filters ? " --filters " + filters->string() : std::string());
  return std::system(command.c_str()) == 0;
}

struct PeerRequest {
  std::filesystem::path model;
  int threads = 1;
  std::filesystem::path mel;    // a spectrogram, n_mels × 3,000 band after band, or
  std::filesystem::path audio;  // 16 kHz samples through whisper.cpp's own front end
  std::vector<std::uint32_t> prompt;
  std::vector<std::uint32_t> blocked;
  std::uint32_t end_of_text = 0;
  std::uint32_t max_tokens = 0;
  int runs = 1;
  bool flash_attention = true;  // whisper.cpp's default
  std::filesystem::path work;   // where the driver's outputs go
};

struct PeerResult {
  std::vector<std::uint32_t> tokens;
  std::vector<float> features;  // positions × d_model
  double mel_ms = 0, encode_ms = 0, decode_ms = 0;
};

// Runs the driver; nothing on failure.
inline std::optional<PeerResult> run_peer(const PeerRequest& r) {
  const auto blocked = r.work / "blocked.txt", features = r.work / "features.f32", tokens = r.work / "tokens.txt",
             times = r.work / "times.json";
  std::ofstream(blocked) << fmt::format("{}", fmt::join(r.blocked, ","));
  const auto input =
      r.mel.empty() ? fmt::format("--audio {}", r.audio.string()) : fmt::format("--mel {}", r.mel.string());
  const auto command = fmt::format(
      "{} --model {} --threads {} {} --prompt {} --blocked {} --eot {} --max-tokens {} --runs {} --flash-attn {} "
      "--encoder-out {} --tokens-out {} > {}",
      PELIMO_WHISPER_CPP_PEER, r.model.string(), r.threads, input, fmt::join(r.prompt, ","), blocked.string(),
      r.end_of_text, r.max_tokens, r.runs, r.flash_attention ? 1 : 0, features.string(), tokens.string(),
      times.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  PeerResult out;
  out.features = read_floats(features);
  std::ifstream token_file(tokens);
  std::string item;
  while (std::getline(token_file, item, ',')) out.tokens.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  std::ifstream time_file(times);
  const auto json = nlohmann::json::parse(time_file, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  out.mel_ms = json.at("mel_ms");
  out.encode_ms = json.at("encode_ms");
  out.decode_ms = json.at("decode_ms");
  return out;
}

}  // namespace pelimo::testing
