/*
 * Holds the table of downloadable models and answers questions about it: lookup, total size,
 * folder and whether the files are present. Every lookup goes through one function-local table, so
 * a replacement is seen by all later calls. Nothing about installation is cached; each question
 * reads file sizes from the disk again.
 */
#include "local/models.h"

#include <system_error>
#include <utility>

namespace pelimo::local {

namespace fs = std::filesystem;

namespace {

// Both repositories publish the same tokenizer.json.
const ModelFile kTokenizer{"tokenizer.json", "27fc476bfe7f17299480be2273fc0608e4d5a99aba2ab5dec5374b4482d1a566",
                           2480466};

// The rows are built on the first call. The reference is mutable so that replace_models can assign
// to it.
std::vector<Model>& table() {
  static std::vector<Model> rows{
      {"base",
       "Fast",
       "openai/whisper-base",
       "e37978b90ca9030d5170a5c07aadb050351a65bb",
       {{"config.json", "a153c53883a6799b6f056b4a8d1a515c9926d03994682ba88a7616618d7da0c1", 1983},
        kTokenizer,
        {"model.safetensors", "07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b", 290403936}}},
      {"small",
       "Accurate",
       "openai/whisper-small",
       "973afd24965f72e36ca33b3055d56a652f456b4d",
       {{"config.json", "e6a2b489da1b5aed65a8eb8d1e7466fa867ad5643a8bc138ba708bd56b2875c4", 1967},
        kTokenizer,
        {"model.safetensors", "1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b", 966995080}}},
  };
  return rows;
}

}  // namespace

std::span<const Model> models() { return table(); }

// Assignment ends the life of the old rows, so spans from models() and pointers from find_model
// must not be kept across this call. No lock guards it.
void replace_models(std::vector<Model> rows) { table() = std::move(rows); }

const Model* find_model(std::string_view id) {
  for (const auto& m : table())
    if (m.id == id) return &m;
  return nullptr;
}

// For "base" this gives 1983 + 2480466 + 290403936 = 292886385.
std::uint64_t total_bytes(const Model& model) {
  std::uint64_t total = 0;
  for (const auto& f : model.files) total += f.size;
  return total;
}

fs::path model_dir(const fs::path& config_dir, const Model& model) { return config_dir / "models" / model.id; }

bool installed(const fs::path& config_dir, const Model& model) {
  const fs::path dir = model_dir(config_dir, model);
  for (const auto& f : model.files) {
    // With an error code, a missing file makes this return false instead of throwing; a partly
    // written file fails on its size.
    std::error_code ec;
    const auto size = fs::file_size(dir / f.name, ec);
    if (ec || size != f.size) return false;
  }
  return true;
}

json::Value local_models(const fs::path& config_dir, std::span<const Model> rows) {
  json::Value list = json::Value::array();
  for (const auto& m : rows) {
    list.push_back(
        {{"bytes", total_bytes(m)}, {"id", m.id}, {"installed", installed(config_dir, m)}, {"label", m.label}});
  }
  return list;
}

}  // namespace pelimo::local
