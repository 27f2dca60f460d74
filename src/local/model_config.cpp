/*
 * Turns the JSON text of a model configuration into a checked ModelConfig. Parsing, opening the
 * record, reading each key and testing the values run in that order, and the first failure returns
 * its error, so a caller gets either a complete configuration or none.
 */
#include "local/model_config.h"

#include <fmt/format.h>

#include "util/json.h"

namespace pelimo::local {

namespace {

// On failure `out` keeps its old value and the error goes back for the caller to pass on.
Result<void> read_u32(const json::Record& r, std::string_view key, std::uint32_t& out) {
  auto v = r.required<std::uint32_t>(key);
  if (!v) return v.error();
  out = *v;
  return ok();
}

}  // namespace

Result<ModelConfig> parse_model_config(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return doc.error();
  auto rec = json::Record::open(
      *doc, "ModelConfig",
      {"num_mel_bins", "max_source_positions", "d_model", "encoder_attention_heads", "encoder_layers", "vocab_size",
       "max_target_positions", "decoder_attention_heads", "decoder_layers", "suppress_tokens"});
  if (!rec) return rec.error();
  ModelConfig c;
  // Pairs each key with the address of its field in the local `c`, so one loop fills them all; a
  // new size needs a row here and its key in the list above.
  const std::pair<std::string_view, std::uint32_t*> sizes[] = {
      {"num_mel_bins", &c.num_mel_bins},
      {"max_source_positions", &c.max_source_positions},
      {"d_model", &c.d_model},
      {"encoder_attention_heads", &c.encoder_attention_heads},
      {"encoder_layers", &c.encoder_layers},
      {"vocab_size", &c.vocab_size},
      {"max_target_positions", &c.max_target_positions},
      {"decoder_attention_heads", &c.decoder_attention_heads},
      {"decoder_layers", &c.decoder_layers},
  };
  for (const auto& [key, out] : sizes) {
    if (auto r = read_u32(*rec, key, *out); !r) return r.error();
  }
  auto suppress = rec->required<std::vector<std::uint32_t>>("suppress_tokens");
  if (!suppress) return suppress.error();
  c.suppress_tokens = std::move(suppress).value();

  if (c.num_mel_bins == 0) return Error("the model configuration has no mel bands");
  if (c.max_target_positions < 64) return Error("the model configuration has fewer than 64 target positions");
  // Zero must be refused before the divisibility test, because 0 % heads is 0 and a zero width
  // would pass it.
  if (c.max_source_positions == 0 || c.vocab_size == 0 || c.d_model == 0)
    return Error("the model configuration has an empty size");
  // Each head count is tested for zero before it divides. A width of 512 with 8 heads passes,
  // while 512 with 6 leaves 2 and is refused.
  if (c.encoder_attention_heads == 0 || c.d_model % c.encoder_attention_heads != 0 || c.decoder_attention_heads == 0 ||
      c.d_model % c.decoder_attention_heads != 0)
    return Error(fmt::format("the model width {} is not divisible by its attention heads", c.d_model));
  return c;
}

}  // namespace pelimo::local
