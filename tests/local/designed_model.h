#pragma once
// Whisper models whose greedy output is designed rather than learned. Each
// token that matters gets its own axis of the model width (a one-hot
// embedding, shared with the output projection); every other token embeds as
// zero. All decoder layers add nothing (zero output projections), and the
// position embeddings are so much larger than the token embeddings that the
// hidden state at position i is the normalised position vector. So the
// logits at position i are set by choosing position i's vector: one axis for
// a confident token, three equal axes for a guess of probability ~1/3.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "test_models.h"

namespace pelimo::testing {

class DesignedModel {
 public:
  static constexpr std::uint32_t kWidth = 64;
  static constexpr float kPositionScale = 1e4f;

  DesignedModel() : vocabulary_(whisper_vocabulary({"\xC4\xA0hello", "\xC4\xA0world"})) {
    config_ = tiny_config();
    config_.d_model = kWidth;
    config_.vocab_size = vocabulary_.size;
    config_.suppress_tokens = {'#'};
    positions_.assign(config_.max_target_positions, std::vector<float>(kWidth, 0.0f));
  }

  std::uint32_t id(const std::string& token) const {
    return vocabulary_.json["model"]["vocab"][token].get<std::uint32_t>();
  }
  const nlohmann::json& vocabulary() const { return vocabulary_.json; }
  local::ModelConfig& config() { return config_; }

  // Position `i` weighs the tokens' axes with these amplitudes.
  void set_position(std::size_t i, const std::vector<std::pair<std::string, float>>& weights) {
    auto& row = positions_.at(i);
    std::fill(row.begin(), row.end(), 0.0f);
    for (const auto& [token, amplitude] : weights) row[axis(token)] = amplitude;
  }
  // Generates `tokens` from the last prompt position (3) on, then "<|endoftext|>".
  void generate(const std::vector<std::string>& tokens, bool then_end = true) {
    for (std::size_t k = 0; k < tokens.size(); ++k) set_position(3 + k, {{tokens[k], 1.0f}});
    if (then_end) set_position(3 + tokens.size(), {{"<|endoftext|>", 1.0f}});
  }

  TestModelFiles files() {
    auto tensors = whisper_tensors(config_, 11, 0.02f);
    for (auto& t : tensors) {
      const bool zeroed = t.name.find("model.decoder.layers.") == 0 &&
                          (t.name.find("out_proj") != std::string::npos || t.name.find("fc2") != std::string::npos);
      if (zeroed) std::fill(t.values.begin(), t.values.end(), 0.0f);
      if (t.name == "model.decoder.embed_tokens.weight") {
        std::fill(t.values.begin(), t.values.end(), 0.0f);
        for (const auto& [token, a] : axes_) t.values[static_cast<std::size_t>(id(token)) * kWidth + a] = 1.0f;
      }
      if (t.name == "model.decoder.embed_positions.weight") {
        for (std::size_t i = 0; i < positions_.size(); ++i)
          for (std::size_t a = 0; a < kWidth; ++a) t.values[i * kWidth + a] = positions_[i][a] * kPositionScale;
      }
      if (t.name == "model.decoder.layer_norm.weight") std::fill(t.values.begin(), t.values.end(), norm_scale_);
    }
    return {config_json(config_).dump(), vocabulary_.json.dump(), safetensors_bytes(tensors)};
  }

  // The logits the design gives at a position, over the whole vocabulary:
  // layer normalisation of the position's vector, times the norm's scale.
  std::vector<double> logits(std::size_t i) const {
    const auto& v = positions_.at(i);
    double mean = 0, var = 0;
    for (float x : v) mean += x * kPositionScale;
    mean /= kWidth;
    for (float x : v) var += (x * kPositionScale - mean) * (x * kPositionScale - mean);
    var /= kWidth;
    std::vector<double> out(config_.vocab_size, 0.0);
    for (const auto& [token, a] : axes_)
      out[id(token)] = norm_scale_ * (v[a] * kPositionScale - mean) / std::sqrt(var + 1e-5);
    return out;
  }

  // The softmax probability of `token` at position i over the whole vocabulary.
  double probability(std::size_t i, const std::string& token) const {
    const auto z = logits(i);
    double sum = 0;
    for (double x : z) sum += std::exp(x);
    return std::exp(z[id(token)]) / sum;
  }

 private:
  std::size_t axis(const std::string& token) {
    auto [it, fresh] = axes_.try_emplace(token, axes_.size());
    if (it->second >= kWidth) throw std::runtime_error("too many designed tokens");
    return it->second;
  }

  TestVocabulary vocabulary_;
  local::ModelConfig config_;
  std::vector<std::vector<float>> positions_;
  std::map<std::string, std::size_t> axes_;
  float norm_scale_ = 2.0f;
};

}  // namespace pelimo::testing
