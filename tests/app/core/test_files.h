#pragma once
// The whole-file helpers, a throw-away folder per test and the golden files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pelimo::testing {

inline std::string golden(const std::string& name) {
  return read_text(std::filesystem::path(PELIMO_GOLDEN_DIR) / name);
}

}  // namespace pelimo::testing
