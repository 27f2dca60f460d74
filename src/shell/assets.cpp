/*
 * Looks up embedded files by path, unpacks them and names their content type. A caller finds the
 * asset first, then passes it to decompress, which allocates a new string on every call.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace pelimo::shell {

const Asset* AssetTable::find(std::string_view path) const {
  // One slash at most is dropped; the rest must match exactly, case included.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (const auto& a : assets_)
    if (a.path == path) return &a;
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes out as the bytes written, so the check below also
  // catches output shorter than the recorded size.
  std::size_t decoded = out.size();
  auto r = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                   reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return Error("the embedded file " + std::string(asset.path) + " is damaged");
  return out;
}

std::string_view mime_type(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},        {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},     {".ico", "image/x-icon"},     {".json", "application/json"},
      {".woff", "font/woff"},      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".wav", "audio/wav"},       {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},
      {".txt", "text/plain"},      {".wasm", "application/wasm"},
  };
  // The name must be longer than the extension, so ".js" alone gets the fallback type, and so does
  // "A.PNG", since case counts.
  for (const auto& e : kTypes)
    if (path.size() > e.ext.size() && path.substr(path.size() - e.ext.size()) == e.ext) return e.type;
  return "application/octet-stream";
}

}  // namespace pelimo::shell
