/*
 * Reads minisign keys and signatures and checks a download against them with OpenSSL's Ed25519.
 * Both parsers accept either the plain text or the base64 of the whole file and reduce it to
 * fixed-size arrays. Verification parses the signature, compares key ids, checks the file's
 * signature and finally the one that covers the trusted comment; success requires all of these to
 * pass.
 */
#include "update/minisign.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "util/base64.h"

namespace pelimo::update {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `sig` must point to 64 bytes, as the length is fixed below.
bool ed25519_verify(const std::array<std::uint8_t, 32>& pk, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 and negative values are a mismatch or an error, and both count as
  // failure.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool blake2b512(std::span<const std::uint8_t> data, std::array<std::uint8_t, 64>& out) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) == 1 && len == 64;
}

Error bad_key() { return Error("The update's public key is not valid."); }
Error bad_signature() { return Error("The update's signature is not valid."); }

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string decoded_file;
  // A bare key line is shorter than this: its 42 bytes make 56 base64 characters.
  if (text.find('\n') == std::string_view::npos && text.size() > 60) {
    // The base64 text of the whole two-line key file.
    auto file = base64::decode(text);
    if (!file) return bad_key();
    // `text` becomes a view of this string, which is why the string is declared outside the block.
    decoded_file.assign(file->begin(), file->end());
    text = trim(decoded_file);
  }
  auto lines = split_lines(text);
  // The key is on the last line, so the text works with or without a comment line above it.
  std::string_view key_line = lines.empty() ? std::string_view{} : trim(lines.back());
  auto raw = base64::decode(key_line);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return bad_key();
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  std::string decoded_file;
  if (!text.starts_with("untrusted comment:")) {
    auto file = base64::decode(text);
    if (!file) return bad_signature();
    decoded_file.assign(file->begin(), file->end());
    text = trim(decoded_file);
  }
  auto lines = split_lines(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return bad_signature();
  }
  auto sig = base64::decode(trim(lines[1]));
  auto global = base64::decode(trim(lines[3]));
  // The first blob holds 2 + 8 + 64 = 74 bytes: tag, key id and signature. The global signature
  // has no header.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad_signature();
  Signature s;
  // The case of the second letter tells the two forms apart: "Ed" signs the file itself, "ED" its
  // BLAKE2b-512 hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else {
    return bad_signature();
  }
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Result<void> verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data) {
  auto parsed = parse_signature(signature_text);
  if (!parsed) return parsed.error();
  const Signature& sig = *parsed;
  // The id only gives a clearer message for a wrong key; the signature checks below decide.
  if (sig.key_id != key.key_id) {
    return Error("The update was signed with another key.");
  }
  bool file_ok = false;
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> hash{};
    file_ok = blake2b512(data, hash) && ed25519_verify(key.key, sig.signature.data(), hash.data(), hash.size());
  } else {
    file_ok = ed25519_verify(key.key, sig.signature.data(), data.data(), data.size());
  }
  if (!file_ok) return Error("The update's signature doesn't match the download.");

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix. This ties the comment to this one signature, so neither can be
  // swapped alone.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature.data(), global_message.data(), global_message.size())) {
    return Error("The update's trusted comment doesn't match its signature.");
  }
  return {};
}

}  // namespace pelimo::update
