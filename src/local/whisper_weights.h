#pragma once
// The weights of a Whisper model, looked up by their published names in a
// safetensors file and checked against the configuration's sizes. This is the
// model alone: it never changes once built, and the buffers and caches of a
// transcription live in a run state of their own beside it.
#include <cstdint>
#include <span>
#include <vector>

#include "local/half.h"
#include "local/model_config.h"
#include "local/safetensors.h"
#include "util/error.h"

namespace pelimo::local {

// A weight matrix of `rows` × `cols`, row-major, in place in the mapped file;
// the matrices decoding reads once per token also have a half-precision or
// 8-bit copy (values and one scale per row).
struct Matrix {
  const float* data = nullptr;
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  const std::uint16_t* half = nullptr;
  const std::int8_t* eight_bit = nullptr;
  const float* eight_bit_scales = nullptr;
};

struct Norm {
  std::span<const float> weight, bias;
};

struct Attention {
  Matrix q, k, v, out;                              // d_model × d_model each
  std::span<const float> q_bias, v_bias, out_bias;  // the key projection has no bias
};

struct Mlp {
  Matrix fc1, fc2;  // 4·d × d and d × 4·d
  std::span<const float> fc1_bias, fc2_bias;
};

struct EncoderLayer {
  Norm attn_norm;
  Attention attn;
  Norm mlp_norm;
  Mlp mlp;
};

struct DecoderLayer {
  Norm self_norm;
  Attention self_attn;
  Norm cross_norm;
  Attention cross_attn;
  Norm mlp_norm;
  Mlp mlp;
};

struct WhisperWeights {
  ModelConfig config;
  SafeTensors file;  // owns the mapping every view below points into

  // Encoder: two convolutions (kernel 3) over the mel bands, then the layers.
  std::span<const float> conv1_weight;  // d × n_mels × 3
  std::span<const float> conv1_bias;    // d
  std::span<const float> conv2_weight;  // d × d × 3
  std::span<const float> conv2_bias;    // d
  Matrix encoder_positions;             // max_source_positions × d
  std::vector<EncoderLayer> encoder_layers;
  Norm encoder_norm;

  // Decoder: the token embedding doubles as the output projection.
  Matrix token_embedding;    // vocab × d
  Matrix decoder_positions;  // max_target_positions × d
  std::vector<DecoderLayer> decoder_layers;
  Norm decoder_norm;

  std::vector<std::vector<std::uint16_t>> halves;  // the storage of the half-precision copies
  std::vector<EightBit> eight_bits;                // ... and of the 8-bit ones
};

// Finds and checks every weight; a missing one or one of the wrong shape gives
// a sentence naming it.
Result<WhisperWeights> build_weights(ModelConfig config, SafeTensors file);

}  // namespace pelimo::local
