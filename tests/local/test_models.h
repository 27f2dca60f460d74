#pragma once
// A whole Whisper model installed for tests in the published layout
// (config.json, tokenizer.json, model.safetensors) under a table row of its
// own whose sizes are those of the written files.
#include <filesystem>
#include <string>

#include "local/models.h"
#include "test_tokenizer.h"
#include "test_weights.h"

namespace pelimo::testing {

struct TestModelFiles {
  std::string config, tokenizer, weights;
};

inline TestModelFiles tiny_model_files(std::uint32_t seed = 1) {
  auto vocabulary = whisper_vocabulary({});
  auto config = tiny_config();
  config.vocab_size = vocabulary.size;
  return {config_json(config).dump(2), vocabulary.json.dump(), safetensors_bytes(whisper_tensors(config, seed))};
}

// Writes the files into models/<id> under `config_dir` and returns a row for them.
inline local::Model install_model(const std::filesystem::path& config_dir, const std::string& id,
                                  const TestModelFiles& files) {
  local::Model row{id, id, "test/" + id, std::string(40, '0'), {}};
  const std::pair<const char*, const std::string*> named[] = {
      {"config.json", &files.config}, {"tokenizer.json", &files.tokenizer}, {"model.safetensors", &files.weights}};
  for (const auto& [name, bytes] : named) {
    write_bytes(config_dir / "models" / id / name, *bytes);
    row.files.push_back({name, std::string(64, '0'), bytes->size()});
  }
  return row;
}

// Writes the files into the folder of a real table row at exactly the row's
// sizes, so that the program counts the model as installed: the JSON files
// are padded with blanks (white space may follow their value) and the
// weights with zeros after the last tensor. Fails when a file is too large.
inline bool install_at_table_sizes(const std::filesystem::path& config_dir, const local::Model& row,
                                   const TestModelFiles& files) {
  for (const auto& f : row.files) {
    std::string bytes = f.name == "config.json"      ? files.config
                        : f.name == "tokenizer.json" ? files.tokenizer
                                                     : files.weights;
    if (bytes.size() > f.size) return false;
    const auto path = local::model_dir(config_dir, row) / f.name;
    write_bytes(path, f.name == "model.safetensors" ? bytes : bytes + std::string(f.size - bytes.size(), ' '));
    std::filesystem::resize_file(path, f.size);
  }
  return true;
}

}  // namespace pelimo::testing
