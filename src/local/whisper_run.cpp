#include "local/whisper_run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cblas.h>
#include <fmt/format.h>

#include "local/half.h"
#include "local/parallel.h"
#include "local/tensor_ops.h"

namespace pelimo::local {

namespace {

void add_into(float* x, const float* y, std::size_t n) {
#pragma omp parallel for schedule(static) if (n > 65536)
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

// Sizes `buffer` to `n` values; its storage is reused once it is large enough.
float* sized(std::vector<float>& buffer, std::size_t n) {
  buffer.resize(n);
  return buffer.data();
}

// A convolution of kernel 3 and padding 1 over `in` (channels × length) into
// `y` (out × ceil(length / stride)), as one product of the weights
// (out × channels·3) with the unfolded input, followed by the GELU.
void conv3(std::span<const float> weight, std::span<const float> bias, std::size_t out, const float* in,
           std::size_t channels, std::size_t length, std::size_t stride, std::vector<float>& cols,
           std::vector<float>& y) {
  const std::size_t out_len = (length + stride - 1) / stride;
  float* unfolded = sized(cols, channels * 3 * out_len);
#pragma omp parallel for schedule(static)
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t k = 0; k < 3; ++k) {
      float* row = unfolded + (c * 3 + k) * out_len;
      for (std::size_t t = 0; t < out_len; ++t) {
        const std::ptrdiff_t src = static_cast<std::ptrdiff_t>(t * stride + k) - 1;
        row[t] = src >= 0 && static_cast<std::size_t>(src) < length ? in[c * length + src] : 0.0f;
      }
    }
  }
  float* result = sized(y, out * out_len);
  for (std::size_t o = 0; o < out; ++o) std::fill_n(result + o * out_len, out_len, bias[o]);
  par::sgemm(CblasNoTrans, out, out_len, channels * 3, 1.0f, weight.data(), channels * 3, unfolded, out_len, 1.0f,
             result, out_len);
  ops::gelu(y);
}

// x += fc2(gelu(fc1(norm(x)))).
void add_mlp(float* x, std::size_t rows, std::size_t d, const Norm& norm, const Mlp& mlp, RunState::Scratch& s) {
  float* h = sized(s.h, rows * d);
  std::copy_n(x, rows * d, h);
  ops::layer_norm(h, rows, d, norm);
  float* mid = sized(s.mid, rows * mlp.fc1.rows);
  ops::linear(h, rows, mlp.fc1, mlp.fc1_bias, mid);
  ops::gelu(s.mid);
  float* out = sized(s.out, rows * d);
  ops::linear(mid, rows, mlp.fc2, mlp.fc2_bias, out);
  add_into(x, out, rows * d);
}

// The product x · mᵀ + bias (rows × d) in half precision, head after head
// (heads × rows × d/heads), as decoding reads it. `y` is working space.
void project_half(const float* x, std::size_t rows, const Matrix& m, std::span<const float> bias, std::size_t heads,
                  std::vector<float>& y, std::vector<std::uint16_t>& half) {
  const std::size_t d = m.rows, hd = d / heads;
  ops::linear(x, rows, m, bias, sized(y, rows * d));
  half.resize(rows * d);
#pragma omp parallel for schedule(static)
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t h = 0; h < heads; ++h) to_half(y.data() + r * d + h * hd, hd, half.data() + (h * rows + r) * hd);
}

}  // namespace

Result<void> encode(const WhisperWeights& w, std::span<const float> mel, std::size_t frames, RunState& state) {
  const auto& c = w.config;
  const std::size_t d = c.d_model, positions = frames / 2;
  if (frames % 2 != 0 || positions != c.max_source_positions || mel.size() != c.num_mel_bins * frames)
    return Error(fmt::format("the encoder takes {} frames of {} bands, not {} values", 2 * c.max_source_positions,
                             c.num_mel_bins, mel.size()));
  auto& s = state.scratch;
  conv3(w.conv1_weight, w.conv1_bias, d, mel.data(), c.num_mel_bins, frames, 1, s.cols, s.conv);
  conv3(w.conv2_weight, w.conv2_bias, d, s.conv.data(), d, frames, 2, s.cols, s.mid);
  // From channels × time to time × channels, with the positions added.
  std::vector<float> x(positions * d);
  const float* h2 = s.mid.data();
#pragma omp parallel for schedule(static)
  for (std::size_t t = 0; t < positions; ++t)
    for (std::size_t i = 0; i < d; ++i) x[t * d + i] = h2[i * positions + t] + w.encoder_positions.data[t * d + i];

  const std::size_t n = positions * d;
  for (const auto& layer : w.encoder_layers) {
    float* h = sized(s.h, n);
    std::copy_n(x.data(), n, h);
    ops::layer_norm(h, positions, d, layer.attn_norm);
    float *q = sized(s.q, n), *k = sized(s.k, n), *v = sized(s.v, n);
    ops::linear(h, positions, layer.attn.q, layer.attn.q_bias, q);
    ops::linear(h, positions, layer.attn.k, {}, k);
    ops::linear(h, positions, layer.attn.v, layer.attn.v_bias, v);
    float* attn = sized(s.attn, n);
    ops::attention(q, positions, k, v, positions, d, c.encoder_attention_heads, false, 0, attn, s.scores);
    float* out = sized(s.out, n);
    ops::linear(attn, positions, layer.attn.out, layer.attn.out_bias, out);
    add_into(x.data(), out, n);
    add_mlp(x.data(), positions, d, layer.mlp_norm, layer.mlp, s);
  }
  ops::layer_norm(x.data(), positions, d, w.encoder_norm);

  state.features = std::move(x);
  state.positions = positions;
  const std::size_t layers = w.decoder_layers.size();
  state.cross_k.resize(layers);
  state.cross_v.resize(layers);
  for (std::size_t l = 0; l < layers; ++l) {
    const auto& attn = w.decoder_layers[l].cross_attn;
    project_half(state.features.data(), positions, attn.k, {}, c.decoder_attention_heads, s.out, state.cross_k[l]);
    project_half(state.features.data(), positions, attn.v, attn.v_bias, c.decoder_attention_heads, s.out,
                 state.cross_v[l]);
  }
  clear_cache(state);
  return ok();
}

void clear_cache(RunState& state) {
  state.cached_tokens.clear();
  state.self_k.clear();
  state.self_v.clear();
  state.hidden.clear();
}

Result<std::vector<float>> decode(const WhisperWeights& w, RunState& state, std::span<const std::uint32_t> tokens,
                                  bool forget) {
  const auto& c = w.config;
  const std::size_t d = c.d_model;
  if (state.cross_k.size() != w.decoder_layers.size()) return Error("the decoder has no audio features");
  if (tokens.size() > c.max_target_positions)
    return Error(fmt::format("the decoder takes at most {} tokens", c.max_target_positions));
  for (auto t : tokens)
    if (t >= c.vocab_size) return Error(fmt::format("token {} is outside the vocabulary", t));
  // The cache serves only while it holds a prefix of this list.
  const auto& cached = state.cached_tokens;
  if (forget || cached.size() > tokens.size() || !std::equal(cached.begin(), cached.end(), tokens.begin()))
    clear_cache(state);
  if (state.self_k.empty()) {
    state.self_k.resize(w.decoder_layers.size());
    state.self_v.resize(w.decoder_layers.size());
  }
  const std::size_t first = state.cached_tokens.size(), rows = tokens.size() - first;

  std::vector<float> x(rows * d);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* embed = w.token_embedding.data + static_cast<std::size_t>(tokens[first + r]) * d;
    const float* pos = w.decoder_positions.data + (first + r) * d;
    for (std::size_t i = 0; i < d; ++i) x[r * d + i] = embed[i] + pos[i];
  }
  auto& s = state.scratch;
  const std::size_t n = rows * d;
  for (std::size_t l = 0; l < w.decoder_layers.size() && rows > 0; ++l) {
    const auto& layer = w.decoder_layers[l];
    // Causal self-attention over the cached tokens and the new ones.
    float* h = sized(s.h, n);
    std::copy_n(x.data(), n, h);
    ops::layer_norm(h, rows, d, layer.self_norm);
    float* q = sized(s.q, n);
    ops::linear(h, rows, layer.self_attn.q, layer.self_attn.q_bias, q);
    auto& self_k = state.self_k[l];
    auto& self_v = state.self_v[l];
    self_k.resize((first + rows) * d);
    self_v.resize((first + rows) * d);
    ops::linear(h, rows, layer.self_attn.k, {}, self_k.data() + first * d);
    ops::linear(h, rows, layer.self_attn.v, layer.self_attn.v_bias, self_v.data() + first * d);
    float* attn = sized(s.attn, n);
    ops::attention(q, rows, self_k.data(), self_v.data(), first + rows, d, c.decoder_attention_heads, true, first, attn,
                   s.scores);
    float* out = sized(s.out, n);
    ops::linear(attn, rows, layer.self_attn.out, layer.self_attn.out_bias, out);
    add_into(x.data(), out, n);
    // Cross-attention over the audio features.
    h = sized(s.h, n);
    std::copy_n(x.data(), n, h);
    ops::layer_norm(h, rows, d, layer.cross_norm);
    ops::linear(h, rows, layer.cross_attn.q, layer.cross_attn.q_bias, q);
    // Each query on its own: the audio is the same for all, and nothing is masked.
    for (std::size_t r = 0; r < rows; ++r)
      ops::attention_one_half(q + r * d, state.cross_k[l].data(), state.cross_v[l].data(), state.positions, d,
                              c.decoder_attention_heads, attn + r * d, s.scores);
    ops::linear(attn, rows, layer.cross_attn.out, layer.cross_attn.out_bias, out);
    add_into(x.data(), out, n);
    add_mlp(x.data(), rows, d, layer.mlp_norm, layer.mlp, s);
  }
  ops::layer_norm(x.data(), rows, d, w.decoder_norm);
  state.hidden.insert(state.hidden.end(), x.begin(), x.end());
  state.cached_tokens.assign(tokens.begin(), tokens.end());
  return state.hidden;
}

std::vector<float> logits(const WhisperWeights& w, std::span<const float> hidden) {
  std::vector<float> out(w.token_embedding.rows);
  ops::linear(hidden.data(), 1, w.token_embedding, {}, out.data());
  return out;
}

std::vector<float> masked_logits(const WhisperWeights& w, std::span<const float> hidden, std::span<const float> mask) {
  const Matrix& e = w.token_embedding;
  const std::size_t d = e.cols;
  const float minus_inf = -std::numeric_limits<float>::infinity();
  std::size_t open = std::min<std::size_t>(mask.size(), e.rows);
  while (open > 1 && mask[open - 1] == minus_inf) --open;
  std::vector<float> scores(open);
  const float x_step = gemv_eight_bit(e.eight_bit, e.eight_bit_scales, open, d, hidden.data(), scores.data());
  // Each weight is off by at most half its row's step, and each x_i used by
  // at most half of x's step against at most 127 row steps, so a row's 8-bit
  // logit is within scale · (½ · ‖x‖₁ + 63.5 · d · x_step) of the full one;
  // the margin of d·2⁻¹⁵ covers the rounding of float sums of d terms.
  double l1 = 0;
  for (float v : hidden.first(d)) l1 += std::abs(v);
  const auto reach =
      static_cast<float>(l1 * (0.5 + static_cast<double>(d) * 0x1p-15) + 63.5 * static_cast<double>(d) * x_step);
  float floor = minus_inf;  // no full logit lies below this one's lower bound
  for (std::size_t r = 0; r < open; ++r) {
    scores[r] += mask[r];
    floor = std::max(floor, scores[r] - e.eight_bit_scales[r] * reach);
  }
  for (std::size_t r = 0; r < open; ++r) {
    if (scores[r] + e.eight_bit_scales[r] * reach < floor) continue;  // cannot be the largest
    double full = 0;
    for (std::size_t i = 0; i < d; ++i) full += static_cast<double>(e.data[r * d + i]) * hidden[i];
    scores[r] = static_cast<float>(full) + mask[r];
  }
  return scores;
}

}  // namespace pelimo::local
