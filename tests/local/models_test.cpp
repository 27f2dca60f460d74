// The model table, the installed test and the list the pages show.
#include <functional>

#include <gtest/gtest.h>

#include "local/models.h"
#include "model_files.h"
#include "temp_dir.h"

namespace pelimo::local {
namespace {

using testing::make_file;
using testing::TempDir;

// Checks a fixed table of two models, how a row is found by identifier, and how files on disk
// decide whether a model counts as installed. The table tests compare the rows with literal
// values. The disk tests build models/<id> under a temporary folder and pass that folder's parent
// to the code under test. A row with tiny sizes serves the cases that write real bytes, while the
// list test uses the real rows with sparse files.
bool lower_hex(const std::string& s, std::size_t length) {
  // The length test also rejects an empty string, for which find_first_not_of returns npos as
  // well.
  return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ModelTable, HoldsTheTwoModelsInOrder) {
  const auto rows = models();
  // Stops here on a mismatch, because the loop and the last check index rows[0] and rows[1].
  ASSERT_EQ(rows.size(), 2u);
  struct Expected {
    const char* id;
    const char* label;
    const char* repository;
    std::uint64_t config, tokenizer, weights, total;
  };
  const Expected expected[] = {
      {"base", "Fast", "openai/whisper-base", 1983, 2480466, 290403936, 292886385},
      {"small", "Accurate", "openai/whisper-small", 1967, 2480466, 966995080, 969477513},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const Model& m = rows[i];
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, expected[i].id);
    EXPECT_EQ(m.label, expected[i].label);
    EXPECT_EQ(m.repository, expected[i].repository);
    EXPECT_TRUE(lower_hex(m.revision, 40)) << m.revision;
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[0].name, "config.json");
    EXPECT_EQ(m.files[1].name, "tokenizer.json");
    EXPECT_EQ(m.files[2].name, "model.safetensors");
    EXPECT_EQ(m.files[0].size, expected[i].config);
    EXPECT_EQ(m.files[1].size, expected[i].tokenizer);
    EXPECT_EQ(m.files[2].size, expected[i].weights);
    for (const auto& f : m.files) EXPECT_TRUE(lower_hex(f.sha256, 64)) << f.name;
    // The total is the sum of the three sizes, for base 1983 + 2480466 + 290403936 = 292886385.
    EXPECT_EQ(total_bytes(m), expected[i].total);
  }
  // Both repositories publish the same tokenizer.
  EXPECT_EQ(rows[0].files[1].sha256, rows[1].files[1].sha256);
}

TEST(ModelTable, FindsAModelOnlyByItsExactIdentifier) {
  ASSERT_NE(find_model("base"), nullptr);
  EXPECT_EQ(find_model("base")->label, "Fast");
  ASSERT_NE(find_model("small"), nullptr);
  EXPECT_EQ(find_model("small")->label, "Accurate");
  for (const char* other : {"large", "Base", "base ", "", "tiny", "smal"})
    EXPECT_EQ(find_model(other), nullptr) << other;
}

// A row with small files of its own, so its files can be written for real.
Model little_model() {
  // The digests are placeholders that don't match the bytes written below, so a true result shows
  // that installed() goes by size and not by content.
  return {"little",
          "Little",
          "test/little",
          std::string(40, 'a'),
          {{"config.json", std::string(64, '0'), 10},
           {"tokenizer.json", std::string(64, '1'), 20},
           {"model.safetensors", std::string(64, '2'), 30}}};
}

TEST(Installed, NeedsEveryFileAtItsTableSize) {
  struct Case {
    const char* name;
    // One signature for all cases lets each generic lambda convert to it and change the finished
    // folder in its own way.
    std::function<void(const std::filesystem::path& dir)> arrange;
    bool installed;
  };
  const Case cases[] = {
      {"all three at their sizes", [](const auto&) {}, true},
      {"other content of the same size still counts",
       [](const auto& dir) { make_file(dir / "model.safetensors", 30, 'x'); }, true},
      {"a file missing", [](const auto& dir) { std::filesystem::remove(dir / "tokenizer.json"); }, false},
      {"a file one byte short", [](const auto& dir) { make_file(dir / "config.json", 9); }, false},
      {"a file one byte long", [](const auto& dir) { make_file(dir / "model.safetensors", 31); }, false},
      {"only a .part file in place of one",
       [](const auto& dir) { std::filesystem::rename(dir / "model.safetensors", dir / "model.safetensors.part"); },
       false},
      {"a folder in place of a file",
       [](const auto& dir) {
         // The file has to go first, since create_directory does not replace an existing file with
         // a folder.
         std::filesystem::remove(dir / "config.json");
         std::filesystem::create_directory(dir / "config.json");
       },
       false},
  };
  const Model model = little_model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir config;
    const auto dir = config.path() / "models" / "little";
    // Every case starts from a complete model, so the one change made by arrange alone decides the
    // result.
    for (const auto& f : model.files) make_file(dir / f.name, f.size, 'a');
    c.arrange(dir);
    EXPECT_EQ(installed(config.path(), model), c.installed);
  }
  TempDir empty;
  EXPECT_FALSE(installed(empty.path(), model));
}

TEST(LocalModels, ListsBothRowsWithWhatIsOnDisk) {
  TempDir config;
  // The comparison is on exact text, so row order and key order count too. The bytes come from the
  // table and are listed even with nothing on disk.
  EXPECT_EQ(json::compact(local_models(config.path())),
            R"([{"bytes":292886385,"id":"base","installed":false,"label":"Fast"},)"
            R"({"bytes":969477513,"id":"small","installed":false,"label":"Accurate"}])");

  // Only the small row may change to installed; its 969477513 bytes are set by truncate without
  // writing data.
  testing::install_sparse(config.path(), *find_model("small"));
  EXPECT_EQ(json::compact(local_models(config.path())),
            R"([{"bytes":292886385,"id":"base","installed":false,"label":"Fast"},)"
            R"({"bytes":969477513,"id":"small","installed":true,"label":"Accurate"}])");
}

}  // namespace
}  // namespace pelimo::local
