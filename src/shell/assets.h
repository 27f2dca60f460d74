#pragma once
// The front-end files embedded in the executable, stored brotli-compressed
// and handed out decompressed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pelimo::shell {

struct Asset {
  std::string_view path;  // relative to the front-end folder, "/"-separated: "badges/docs.svg"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // decompressed
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  std::span<const Asset> all() const { return assets_; }
  // The asset at `path` (a leading "/" is ignored), or nullptr.
  const Asset* find(std::string_view path) const;

 private:
  std::span<const Asset> assets_;
};

// The files of dist-ui/ as built into this executable.
const AssetTable& ui_assets();

Result<std::string> decompress(const Asset& asset);

// The Content-Type of a path, from its extension.
std::string_view mime_type(std::string_view path);

}  // namespace pelimo::shell
