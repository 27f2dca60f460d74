#pragma once
// Running a Whisper model: the audio encoder over a spectrogram, and the text
// decoder over a token list with its caches. The weights are read only; all
// that a run changes lives in its RunState.
#include <cstdint>
#include <span>
#include <vector>

#include "local/whisper_weights.h"
#include "util/error.h"

namespace pelimo::local {

struct RunState {
  // The audio features of the chunk (positions × d_model), and each decoder
  // layer's cross-attention keys and values computed from them, rounded to
  // half precision (half the bytes a decoding step reads) and kept head
  // after head (heads × positions × d_model/heads).
  std::vector<float> features;
  std::size_t positions = 0;
  std::vector<std::vector<std::uint16_t>> cross_k, cross_v;
  // The self-attention keys and values of the tokens decoded so far, per
  // layer, and the final hidden state of each of those tokens.
  std::vector<std::uint32_t> cached_tokens;
  std::vector<std::vector<float>> self_k, self_v;
  std::vector<float> hidden;
  // Working buffers, sized by the first chunk and reused after it.
  struct Scratch {
    std::vector<float> x, h, q, k, v, attn, out, mid, scores, cols, conv;
  } scratch;
};

// Runs the encoder on a spectrogram of num_mel_bins × frames values (band
// after band) and keeps the features in `state`, forgetting its token cache.
// The frames must be twice the encoder's positions.
Result<void> encode(const WhisperWeights& w, std::span<const float> mel, std::size_t frames, RunState& state);

// The hidden states (tokens.size() × d_model) of the decoder over `tokens`
// and the encoded features. Only tokens past the cached ones are computed;
// `forget` empties the cache first. The result equals a run over the whole
// list from an empty cache.
Result<std::vector<float>> decode(const WhisperWeights& w, RunState& state, std::span<const std::uint32_t> tokens,
                                  bool forget);

// Empties the decoder's token cache.
void clear_cache(RunState& state);

// The vocabulary logits of one hidden state (d_model values).
std::vector<float> logits(const WhisperWeights& w, std::span<const float> hidden);

// The logits of one hidden state with `mask` (one value per token) added, for
// a decoding step: up to the last token the mask lets through (those after
// it are −∞ and add nothing to a softmax). They come from the output
// projection's 8-bit copy, except that every token whose logit could be the
// largest within that copy's error bound is recomputed from the
// full-precision weights, so the largest value is at the token the
// full-precision logits put it; the others are off by less than the bound.
std::vector<float> masked_logits(const WhisperWeights& w, std::span<const float> hidden, std::span<const float> mask);

}  // namespace pelimo::local
