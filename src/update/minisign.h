#pragma once
// Verification of minisign signatures: Ed25519 over the file ("Ed") or over
// its BLAKE2b-512 hash ("ED"), plus the global signature that binds the
// trusted comment. Nothing downloaded is used before this passes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pelimo::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the key as minisign writes it (two lines, or just the base64 line)
// or as the base64 text of the two-line file (the form fixed in the build).
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the four-line signature file, or its base64 text.
Result<Signature> parse_signature(std::string_view text);

// Checks `data` against `signature_text` with `key`: the key id, the file
// signature and the trusted comment's global signature must all hold.
Result<void> verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data);

}  // namespace pelimo::update
