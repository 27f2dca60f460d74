#pragma once
// Model files for tests: a small table row of their own, files of a given
// size on disk (sparse, so the real table's sizes cost nothing), and the
// digest that a table row gives of a file.
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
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

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters. Callers link OpenSSL::Crypto.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace pelimo::testing
