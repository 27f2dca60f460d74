#pragma once
// The text tokenizer of a Whisper model, read from its "tokenizer.json" in the
// published form: a byte-level BPE vocabulary plus added tokens. The engine
// only looks identifiers up by text and turns generated identifiers back into
// text, so the merges and the pre-tokenizer, which only encoding needs, are
// not read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/error.h"

namespace pelimo::local {

class Tokenizer {
 public:
  // Parses the text of "tokenizer.json"; a malformed file gives a sentence.
  static Result<Tokenizer> parse(std::string_view text);

  // The identifier of the token with exactly this text (added and special
  // tokens included), or nothing.
  std::optional<std::uint32_t> id(std::string_view token) const;

  // The text of `ids`, special tokens left out: each token's characters are
  // mapped back to the bytes they stand for, and the bytes read as UTF-8
  // (invalid sequences become U+FFFD). An unknown identifier is an error.
  Result<std::string> decode(std::span<const std::uint32_t> ids) const;

 private:
  struct Entry {
    std::string text;
    bool special = false;
  };
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::unordered_map<std::uint32_t, Entry> tokens_;
};

}  // namespace pelimo::local
