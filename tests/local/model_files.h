#pragma once
// Model files for tests: a small table row of their own, and files of a
// given size on disk (sparse, so the real table's sizes cost nothing).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "local/models.h"

namespace pelimo::testing {

// A file of `size` bytes (zeros unless `fill` says otherwise), its folders made.
inline void make_file(const std::filesystem::path& path, std::uint64_t size, char fill = '\0') {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (fill != '\0') out << std::string(size, fill);
  }
  if (fill == '\0' && ::truncate(path.c_str(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "truncate " << path;
}

// Every file of `model` at its table size in models/<id> under `config_dir`.
inline void install_sparse(const std::filesystem::path& config_dir, const local::Model& model) {
  for (const auto& f : model.files) make_file(config_dir / "models" / model.id / f.name, f.size);
}

}  // namespace pelimo::testing
