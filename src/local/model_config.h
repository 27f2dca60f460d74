#pragma once
// The model configuration read from a Whisper model's "config.json": the ten
// keys the engine uses; every other key is ignored.
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pelimo::local {

struct ModelConfig {
  std::uint32_t num_mel_bins = 0;
  std::uint32_t max_source_positions = 0;
  std::uint32_t d_model = 0;
  std::uint32_t encoder_attention_heads = 0;
  std::uint32_t encoder_layers = 0;
  std::uint32_t vocab_size = 0;
  std::uint32_t max_target_positions = 0;
  std::uint32_t decoder_attention_heads = 0;
  std::uint32_t decoder_layers = 0;
  std::vector<std::uint32_t> suppress_tokens;
};

// Parses "config.json". All ten keys must be present; nothing but white space
// may follow the object. Sizes the engine cannot run with (no mel bands, fewer
// than 64 target positions, a width the heads do not divide) are refused too,
// so that nothing downstream divides by zero or indexes past a table.
Result<ModelConfig> parse_model_config(std::string_view text);

}  // namespace pelimo::local
