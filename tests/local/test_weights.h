#pragma once
// Weights files for tests: safetensors files written from named tensors, and
// a whole Whisper model of any configuration with seeded random weights in
// the published layout.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "local/half.h"
#include "local/model_config.h"

namespace pelimo::testing {

struct NamedTensor {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::vector<float> values;
};

// Raw little-endian 32-bit floats, as the numpy references read and write them.
inline std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

inline void write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// The bytes of a safetensors file holding `tensors` in order; the header is
// padded with blanks to a multiple of 8, as published files are.
inline std::string safetensors_bytes(const std::vector<NamedTensor>& tensors) {
  nlohmann::json header = nlohmann::json::object();
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    const std::uint64_t bytes = t.values.size() * 4;
    header[t.name] = {{"dtype", "F32"}, {"shape", t.shape}, {"data_offsets", {offset, offset + bytes}}};
    offset += bytes;
  }
  std::string text = header.dump();
  while (text.size() % 8 != 0) text += ' ';
  std::string out(8, '\0');
  std::uint64_t len = text.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xff);
  out += text;
  for (const auto& t : tensors) out.append(reinterpret_cast<const char*>(t.values.data()), t.values.size() * 4);
  return out;
}

// A folder of the running test's own, so that tests run in parallel never share one.
inline std::filesystem::path test_dir(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::path(::testing::TempDir()) /
         fmt::format("{}-{}-{}-{}", prefix, info->test_suite_name(), info->name(), ::getpid());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline nlohmann::json config_json(const local::ModelConfig& c) {
  return {{"num_mel_bins", c.num_mel_bins},
          {"max_source_positions", c.max_source_positions},
          {"d_model", c.d_model},
          {"encoder_attention_heads", c.encoder_attention_heads},
          {"encoder_layers", c.encoder_layers},
          {"vocab_size", c.vocab_size},
          {"max_target_positions", c.max_target_positions},
          {"decoder_attention_heads", c.decoder_attention_heads},
          {"decoder_layers", c.decoder_layers},
          {"suppress_tokens", c.suppress_tokens}};
}

// A small configuration: 8 mel bands, width 16, two heads, one layer each side.
inline local::ModelConfig tiny_config() {
  local::ModelConfig c;
  c.num_mel_bins = 8;
  c.max_source_positions = 1500;
  c.d_model = 16;
  c.encoder_attention_heads = 2;
  c.encoder_layers = 1;
  c.vocab_size = 64;
  c.max_target_positions = 64;
  c.decoder_attention_heads = 2;
  c.decoder_layers = 1;
  c.suppress_tokens = {1, 2};
  return c;
}

// Every tensor of a Whisper model of configuration `c`, with weights drawn
// from a normal distribution of deviation `scale` (norms get weight 1, bias 0).
inline std::vector<NamedTensor> whisper_tensors(const local::ModelConfig& c, std::uint32_t seed, float scale = 0.05f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<NamedTensor> out;
  auto add = [&](std::string name, std::vector<std::uint64_t> shape) {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng);
    out.push_back({std::move(name), std::move(shape), std::move(v)});
  };
  auto norm = [&](const std::string& p) {
    out.push_back({p + ".weight", {c.d_model}, std::vector<float>(c.d_model, 1.0f)});
    out.push_back({p + ".bias", {c.d_model}, std::vector<float>(c.d_model, 0.0f)});
  };
  const std::uint64_t d = c.d_model, ff = 4 * d;
  auto attention = [&](const std::string& p) {
    for (const char* m : {"q_proj", "k_proj", "v_proj", "out_proj"}) add(p + "." + m + ".weight", {d, d});
    for (const char* m : {"q_proj", "v_proj", "out_proj"}) add(p + "." + m + ".bias", {d});
  };
  auto mlp = [&](const std::string& p) {
    add(p + "fc1.weight", {ff, d});
    add(p + "fc1.bias", {ff});
    add(p + "fc2.weight", {d, ff});
    add(p + "fc2.bias", {d});
  };
  // One layer: self-attention, cross-attention on the decoder side, then the MLP.
  auto layer = [&](const std::string& p, bool cross) {
    norm(p + "self_attn_layer_norm");
    attention(p + "self_attn");
    if (cross) {
      norm(p + "encoder_attn_layer_norm");
      attention(p + "encoder_attn");
    }
    norm(p + "final_layer_norm");
    mlp(p);
  };
  add("model.encoder.conv1.weight", {d, c.num_mel_bins, 3});
  add("model.encoder.conv1.bias", {d});
  add("model.encoder.conv2.weight", {d, d, 3});
  add("model.encoder.conv2.bias", {d});
  add("model.encoder.embed_positions.weight", {c.max_source_positions, d});
  for (std::uint32_t i = 0; i < c.encoder_layers; ++i) layer(fmt::format("model.encoder.layers.{}.", i), false);
  norm("model.encoder.layer_norm");
  add("model.decoder.embed_tokens.weight", {c.vocab_size, d});
  add("model.decoder.embed_positions.weight", {c.max_target_positions, d});
  for (std::uint32_t i = 0; i < c.decoder_layers; ++i) layer(fmt::format("model.decoder.layers.{}.", i), true);
  norm("model.decoder.layer_norm");
  return out;
}

// Rounds every weight to the nearest value half precision holds, so that the
// engine's half-precision copies of the decoder's matrices are exact.
inline std::vector<NamedTensor> half_exact(std::vector<NamedTensor> tensors) {
  for (auto& t : tensors)
    for (auto& v : t.values) v = local::float_from_half(local::half_from_float(v));
  return tensors;
}

}  // namespace pelimo::testing
