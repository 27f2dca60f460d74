#pragma once
// Standard base64 (RFC 4648 §4) with padding, and the URL-safe alphabet
// (RFC 4648 §5) without padding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::base64 {

std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(std::string_view s) {
  return encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// nullopt on any character outside the alphabet, bad padding or a bad length.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// "-" and "_" in place of "+" and "/", no "=".
std::string encode_url(const std::uint8_t* data, std::size_t size);
// nullopt on any character outside the URL-safe alphabet (padding included)
// or a length that no unpadded text has.
std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace pelimo::base64
