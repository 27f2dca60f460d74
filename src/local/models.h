#pragma once
// The two speech models the user can download, fixed at build time: their
// repositories on the model hub, the revision fetched, and each file with its
// published SHA-256 digest and size. A model's files live in the folder
// models/<identifier> of the configuration folder; the files on disk are the
// only record of what is installed.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace pelimo::local {

struct ModelFile {
  std::string name;    // "config.json"
  std::string sha256;  // 64 lowercase hexadecimal characters
  std::uint64_t size = 0;
};

struct Model {
  std::string id;                // "base": the commands' key, the setting `local_model`, the folder name
  std::string label;             // shown to the user
  std::string repository;        // owner/name on the model hub
  std::string revision;          // 40 lowercase hexadecimal characters
  std::vector<ModelFile> files;  // in the order they are checked and downloaded
};

// "base" then "small".
std::span<const Model> models();

// Replaces the table. Only a test build of the program calls it, once, before
// start-up, so that it downloads models made by the test from a loopback hub.
void replace_models(std::vector<Model> rows);

// The row whose identifier is exactly `id`, or nullptr.
const Model* find_model(std::string_view id);

// The sum of the model's file sizes.
std::uint64_t total_bytes(const Model& model);

// models/<identifier> under the configuration folder.
std::filesystem::path model_dir(const std::filesystem::path& config_dir, const Model& model);

// Whether every file of the model lies in its folder with the table's size,
// checked in table order; no digest is computed.
bool installed(const std::filesystem::path& config_dir, const Model& model);

// One object per row of `table`, in order: {"bytes", "id", "installed", "label"}.
json::Value local_models(const std::filesystem::path& config_dir, std::span<const Model> table = models());

}  // namespace pelimo::local
