/*
 * Builds two maps from the tokenizer's JSON, text to identifier and identifier to text, and turns
 * identifiers back into UTF-8. Parsing checks the model and decoder types first, then enters the
 * vocabulary and after it the added tokens through one shared check. Decoding gathers raw bytes
 * from all tokens before reading them as characters.
 */
#include "local/tokenizer.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/unicode.h"

namespace pelimo::local {

namespace {

Error invalid(std::string_view what) { return Error(fmt::format("the tokenizer file is invalid: {}", what)); }

// The byte-level alphabet: printable Latin-1 bytes stand for themselves, the
// other 68 bytes for the code points from U+0100 on, in byte order.
const std::unordered_map<char32_t, std::uint8_t>& byte_of_char() {
  // Built on first use and kept for the life of the program. Bytes 0 to 0x20 take U+0100 to
  // U+0120, so a space appears in tokens as U+0120 and a newline as U+010A.
  static const auto table = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      t.emplace(printable ? static_cast<char32_t>(b) : next++, static_cast<std::uint8_t>(b));
    }
    return t;
  }();
  return table;
}

// The bytes a token stands for; a token with a character outside the
// alphabet (an added token written as plain text) stands for its own UTF-8.
void append_token_bytes(std::string_view token, std::string& out) {
  const auto& table = byte_of_char();
  // Collected apart from `out`, so that a character outside the alphabet found midway leaves no
  // half-mapped bytes behind. A plain space is such a character: a token "a b" is appended
  // unchanged.
  std::string bytes;
  for (std::size_t i = 0; i < token.size();) {
    const auto d = text::decode(token, i);
    i += d.len;
    auto it = table.find(d.cp);
    if (it == table.end()) {
      out += token;
      return;
    }
    bytes += static_cast<char>(it->second);
  }
  out += bytes;
}

// Valid UTF-8, each stray byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = text::decode(bytes, i);
    text::append_utf8(out, d.cp);
    i += d.len;
  }
  return out;
}

}  // namespace

Result<Tokenizer> Tokenizer::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return invalid(doc.error().sentence());
  if (!doc->is_object()) return invalid("it is not an object");
  auto model = doc->find("model");
  if (model == doc->end() || !model->is_object()) return invalid("it has no model");
  auto type = model->find("type");
  // A model without a type is accepted; one with another type is refused.
  if (type != model->end() && *type != "BPE") return invalid("its model is not BPE");
  // A decoder without a type yields null, which differs from "ByteLevel" and is refused too.
  auto decoder = doc->find("decoder");
  if (decoder == doc->end() || !decoder->is_object() || decoder->value("type", json::Value()) != "ByteLevel")
    return invalid("its decoder is not byte-level");
  auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return invalid("its model has no vocabulary");

  Tokenizer t;
  auto add = [&t](const std::string& token, const json::Value& id_value, bool special) -> Result<void> {
    auto id = json::as<std::uint32_t>(id_value);
    if (!id) return invalid(fmt::format("the token {} has the identifier {}", token, json::describe(id_value)));
    // try_emplace keeps an existing entry, so a token listed in both places passes if its text
    // agrees, and the later listing decides whether it is special. Two texts under one identifier
    // fail, since decoding could not choose between them.
    auto [it, fresh] = t.tokens_.try_emplace(*id, Entry{token, special});
    if (!fresh && it->second.text != token) return invalid(fmt::format("the identifier {} belongs to two tokens", *id));
    it->second.special = special;
    t.ids_[token] = *id;
    return ok();
  };
  for (const auto& [token, id] : vocab->items()) {
    if (auto r = add(token, id, false); !r) return r.error();
  }
  if (auto added = doc->find("added_tokens"); added != doc->end()) {
    if (!added->is_array()) return invalid("its added tokens are not a list");
    for (const auto& entry : *added) {
      if (!entry.is_object()) return invalid("an added token is not an object");
      auto content = entry.find("content");
      auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end())
        return invalid("an added token lacks its content or identifier");
      auto special = entry.find("special");
      // A missing or non-boolean flag counts as not special, so the token's text appears in
      // decoded output.
      const bool is_special = special != entry.end() && special->is_boolean() && special->get<bool>();
      if (auto r = add(content->get<std::string>(), *id, is_special); !r) return r.error();
    }
  }
  return t;
}

std::optional<std::uint32_t> Tokenizer::id(std::string_view token) const {
  auto it = ids_.find(std::string(token));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids) const {
  std::string bytes;
  for (auto id : ids) {
    auto it = tokens_.find(id);
    if (it == tokens_.end()) return Error(fmt::format("unknown token identifier {}", id));
    // Bytes are joined across tokens because one character may be split between them: é is C3 A9,
    // and each byte alone would become U+FFFD.
    if (!it->second.special) append_token_bytes(it->second.text, bytes);
  }
  return lossy_utf8(bytes);
}

}  // namespace pelimo::local
