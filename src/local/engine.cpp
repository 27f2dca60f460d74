/*
 * Builds an engine from the files in a model's folder and returns the first error it meets. The
 * configuration and the tokenizer are read and parsed before the weights file is opened. The
 * configuration first sizes the filter bank, then moves into the weights together with the opened
 * file.
 */
#include "local/engine.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "local/log_mel.h"
#include "local/model_config.h"
#include "local/safetensors.h"

namespace pelimo::local {

namespace {

Result<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  // Inserting an empty buffer sets the fail bit on text, not on in, so an empty file yields an
  // empty string and is left to the parser.
  text << in.rdbuf();
  if (in.bad()) return Error(fmt::format("cannot read {}", path.string()));
  return text.str();
}

}  // namespace

Result<Engine> load_engine(const std::filesystem::path& config_dir, const Model& model,
                           std::chrono::steady_clock::time_point now) {
  const auto dir = model_dir(config_dir, model);
  auto config_text = read_text(dir / "config.json");
  if (!config_text) return config_text.error();
  auto config = parse_model_config(*config_text);
  if (!config) return config.error();
  auto tokenizer_text = read_text(dir / "tokenizer.json");
  if (!tokenizer_text) return tokenizer_text.error();
  auto tokenizer = Tokenizer::parse(*tokenizer_text);
  if (!tokenizer) return tokenizer.error();
  auto file = SafeTensors::open(dir / "model.safetensors");
  if (!file) return file.error();
  // This has to come before the next statement, which moves config away.
  auto filters = mel_filter_bank(config->num_mel_bins);
  auto weights = build_weights(std::move(config).value(), std::move(file).value());
  if (!weights) return weights.error();
  return Engine{model.id, std::move(weights).value(), std::move(tokenizer).value(), std::move(filters), now, {}};
}

}  // namespace pelimo::local
