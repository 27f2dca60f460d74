// Removing a model: the engine slot is emptied, whichever model it held, and
// the model's folder goes with everything in it.
#include <gtest/gtest.h>

#include "local/engine_slot.h"
#include "local/files.h"
#include "model_files.h"
#include "temp_dir.h"

namespace pelimo::local {
namespace {

using testing::make_file;
using testing::TempDir;

// Checks remove() against a temporary configuration folder and the engine slot shared by the whole
// process. A test fills the slot with an engine that has only a name, calls remove(), then looks
// at the slot and the folders. Both helpers take the slot's lock and release it on return, so
// remove() runs with the lock free.
void load(const std::string& model) {
  auto& slot = engine_slot();
  std::lock_guard lock(slot.mu);
  slot.engine.emplace();
  slot.engine->model = model;
}

bool slot_empty() {
  auto& slot = engine_slot();
  std::lock_guard lock(slot.mu);
  return !slot.engine.has_value();
}

TEST(Remove, DeletesTheFolderWithItsPartFilesAndUnloadsTheEngine) {
  TempDir config;
  const Model& small = *find_model("small");
  const auto dir = config.path() / "models" / "small";
  make_file(dir / "config.json", 1967, 'c');
  make_file(dir / "model.safetensors.part", 100, 'p');
  make_file(config.path() / "models" / "base" / "config.json", 1983, 'b');
  load("small");

  ASSERT_TRUE(remove(config.path(), small).ok());
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(slot_empty());
  // The other model's files stay.
  EXPECT_TRUE(std::filesystem::exists(config.path() / "models" / "base" / "config.json"));
}

TEST(Remove, UnloadsTheOtherModelToo) {
  TempDir config;
  // The slot holds a different model from the one removed, and is still expected to end up empty.
  load("base");
  ASSERT_TRUE(remove(config.path(), *find_model("small")).ok());
  EXPECT_TRUE(slot_empty());
}

TEST(Remove, AModelNeverDownloadedIsNoError) {
  TempDir config;
  // Removal succeeds with no folder there, and must not create one.
  EXPECT_TRUE(remove(config.path(), *find_model("base")).ok());
  EXPECT_FALSE(std::filesystem::exists(config.path() / "models" / "base"));
}

}  // namespace
}  // namespace pelimo::local
