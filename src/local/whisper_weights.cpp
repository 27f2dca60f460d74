/*
 * Turns a parsed weights file into ready views for every encoder and decoder layer, then adds
 * smaller copies of the matrices the decoder multiplies by for each token. One `Lookup` makes all
 * the name and shape checks and keeps the first fault, so the build asks for everything in a row
 * and tests for an error once, before any weight is read. The views point into the file, which is
 * therefore moved into the result before the first lookup.
 */
#include "local/whisper_weights.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "local/half.h"

namespace pelimo::local {

namespace {

// Looks weights up by name and checks each one's shape, remembering the first fault.
class Lookup {
 public:
  explicit Lookup(const SafeTensors& file) : file_(file) {}

  // After a fault each later call returns an empty span without searching, so the error that is
  // reported names the first bad tensor and not one that followed from it.
  std::span<const float> tensor(const std::string& name, std::vector<std::uint64_t> shape) {
    if (error_) return {};
    const TensorView* t = file_.find(name);
    if (!t) {
      error_ = Error(fmt::format("the weights file lacks the tensor {}", name));
      return {};
    }
    // Both the number of dimensions and their order must match: with d = 384, `fc1.weight` has to
    // be [1536, 384], and a transposed [384, 1536] is refused.
    if (t->shape != shape) {
      error_ = Error(fmt::format("the tensor {} has the shape [{}] instead of [{}]", name, fmt::join(t->shape, ", "),
                                 fmt::join(shape, ", ")));
      return {};
    }
    return t->data;
  }

  // On a fault the pointer is null while `rows` and `cols` still hold the expected sizes, so a
  // matrix may be read only once `error()` is known to be empty.
  Matrix matrix(const std::string& name, std::uint64_t rows, std::uint64_t cols) {
    return {tensor(name, {rows, cols}).data(), rows, cols};
  }

  Norm norm(const std::string& prefix, std::uint64_t d) {
    return {tensor(prefix + ".weight", {d}), tensor(prefix + ".bias", {d})};
  }

  Attention attention(const std::string& prefix, std::uint64_t d) {
    Attention a;
    a.q = matrix(prefix + ".q_proj.weight", d, d);
    a.q_bias = tensor(prefix + ".q_proj.bias", {d});
    a.k = matrix(prefix + ".k_proj.weight", d, d);
    a.v = matrix(prefix + ".v_proj.weight", d, d);
    a.v_bias = tensor(prefix + ".v_proj.bias", {d});
    a.out = matrix(prefix + ".out_proj.weight", d, d);
    a.out_bias = tensor(prefix + ".out_proj.bias", {d});
    return a;
  }

  // The prefix already ends in a dot here, unlike those for `norm` and `attention`, because the
  // two layers sit directly under the decoder or encoder layer's name.
  Mlp mlp(const std::string& prefix, std::uint64_t d) {
    Mlp m;
    m.fc1 = matrix(prefix + "fc1.weight", 4 * d, d);
    m.fc1_bias = tensor(prefix + "fc1.bias", {4 * d});
    m.fc2 = matrix(prefix + "fc2.weight", d, 4 * d);
    m.fc2_bias = tensor(prefix + "fc2.bias", {d});
    return m;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  const SafeTensors& file_;
  std::optional<Error> error_;
};

}  // namespace

Result<WhisperWeights> build_weights(ModelConfig config, SafeTensors file) {
  WhisperWeights w;
  w.config = std::move(config);
  w.file = std::move(file);
  const auto& c = w.config;
  const std::uint64_t d = c.d_model;
  Lookup get(w.file);

  w.conv1_weight = get.tensor("model.encoder.conv1.weight", {d, c.num_mel_bins, 3});
  w.conv1_bias = get.tensor("model.encoder.conv1.bias", {d});
  w.conv2_weight = get.tensor("model.encoder.conv2.weight", {d, d, 3});
  w.conv2_bias = get.tensor("model.encoder.conv2.bias", {d});
  w.encoder_positions = get.matrix("model.encoder.embed_positions.weight", c.max_source_positions, d);
  for (std::uint32_t i = 0; i < c.encoder_layers; ++i) {
    const auto p = fmt::format("model.encoder.layers.{}.", i);
    EncoderLayer l;
    l.attn_norm = get.norm(p + "self_attn_layer_norm", d);
    l.attn = get.attention(p + "self_attn", d);
    l.mlp_norm = get.norm(p + "final_layer_norm", d);
    l.mlp = get.mlp(p, d);
    w.encoder_layers.push_back(l);
  }
  w.encoder_norm = get.norm("model.encoder.layer_norm", d);

  w.token_embedding = get.matrix("model.decoder.embed_tokens.weight", c.vocab_size, d);
  w.decoder_positions = get.matrix("model.decoder.embed_positions.weight", c.max_target_positions, d);
  for (std::uint32_t i = 0; i < c.decoder_layers; ++i) {
    const auto p = fmt::format("model.decoder.layers.{}.", i);
    DecoderLayer l;
    l.self_norm = get.norm(p + "self_attn_layer_norm", d);
    l.self_attn = get.attention(p + "self_attn", d);
    l.cross_norm = get.norm(p + "encoder_attn_layer_norm", d);
    l.cross_attn = get.attention(p + "encoder_attn", d);
    l.mlp_norm = get.norm(p + "final_layer_norm", d);
    l.mlp = get.mlp(p, d);
    w.decoder_layers.push_back(l);
  }
  w.decoder_norm = get.norm("model.decoder.layer_norm", d);

  // This has to come before the copies below: they read rows × cols values through pointers that
  // are null after a failed lookup.
  if (get.error()) return *get.error();

  // A decoding step multiplies one token's vector by each of these, reading
  // every weight once: half precision halves what it reads. The prompt and
  // the cross-attention keys and values, computed once per chunk, keep the
  // full-precision weights. The output projection, the largest of them, is
  // read in 8 bits, and the few tokens that could be the largest logit within
  // that copy's error are recomputed in full precision (`masked_logits`).
  auto keep_half = [&w](Matrix& m) {
    // Growing `halves` moves the inner vectors but not their heap buffers, so the pointers handed
    // out for earlier matrices stay valid. The same holds when the finished weights are moved to
    // the caller.
    w.halves.push_back(to_half({m.data, m.rows * m.cols}));
    m.half = w.halves.back().data();
  };
  auto& embedding = w.eight_bits.emplace_back(to_eight_bit(w.token_embedding.data, c.vocab_size, d));
  w.token_embedding.eight_bit = embedding.values.data();
  w.token_embedding.eight_bit_scales = embedding.scales.data();
  for (auto& l : w.decoder_layers) {
    // The copies are attached through pointers to the stored layers, so the layer list must be
    // complete by now. Per layer they hold 6·d² + 2·4·d² = 14·d² values of two bytes, about 4.1 MB
    // for d = 384.
    for (Matrix* m : {&l.self_attn.q, &l.self_attn.k, &l.self_attn.v, &l.self_attn.out, &l.cross_attn.q,
                      &l.cross_attn.out, &l.mlp.fc1, &l.mlp.fc2})
      keep_half(*m);
  }
  return w;
}

}  // namespace pelimo::local
