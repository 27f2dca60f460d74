// Build-time tool: writes a C++ source that holds the given files
// brotli-compressed, as an asset table.
//   pelimo_embed OUTPUT.cpp FUNCTION ROOT FILE...
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: pelimo_embed OUTPUT.cpp FUNCTION ROOT FILE...\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const std::string function = argv[2];
  const fs::path root = fs::weakly_canonical(argv[3]);
  std::vector<fs::path> files;
  for (int i = 4; i < argc; ++i) files.push_back(fs::weakly_canonical(argv[i]));
  std::sort(files.begin(), files.end());

  std::ostringstream src;
  src << "// Generated at build time. Do not edit.\n#include \"shell/assets.h\"\n\nnamespace {\n";
  std::ostringstream table;
  std::size_t n = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "pelimo_embed: cannot read " << file << "\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &packed_size, packed.data())) {
      std::cerr << "pelimo_embed: cannot compress " << file << "\n";
      return 1;
    }
    std::string rel = fs::relative(file, root).generic_string();
    src << "const std::uint8_t kData" << n << "[] = {";
    for (std::size_t i = 0; i < packed_size; ++i) {
      if (i % 24 == 0) src << "\n";
      src << static_cast<unsigned>(packed[i]) << ",";
    }
    src << "};\n";
    std::string escaped;
    for (char c : rel) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    table << "    {\"" << escaped << "\", {kData" << n << ", " << packed_size << "}, " << data.size() << "},\n";
    ++n;
  }
  src << "const pelimo::shell::Asset kAssets[] = {\n" << table.str();
  if (n == 0) src << "    {\"\", {}, 0},\n";
  src << "};\n}  // namespace\n\n";
  src << "namespace pelimo::shell {\nconst AssetTable& " << function << "() {\n";
  src << "  static const AssetTable table(std::span<const Asset>(kAssets, " << n << "));\n  return table;\n}\n}\n";

  // Rewrite only on change, so an unchanged front end triggers no rebuild.
  std::string text = src.str();
  std::ifstream old(out_path, std::ios::binary);
  if (old) {
    std::string prev((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (prev == text) return 0;
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
