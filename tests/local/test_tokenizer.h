#pragma once
// A Whisper-shaped tokenizer.json for tests: the 256 byte-level tokens, a few
// words, and the special tokens from "<|endoftext|>" on, in the published
// order (end of text, start of transcript, the 99 languages, translate,
// transcribe, start of LM, start of previous, no speech, no timestamps).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelimo::testing {

inline const std::vector<std::string>& whisper_languages() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
  return codes;
}

// The byte-level character of each byte, as the published vocabularies write them.
inline std::string byte_token(int b) {
  int next = 0x100;
  for (int x = 0; x < 256; ++x) {
    const bool printable = (x >= '!' && x <= '~') || (x >= 0xA1 && x <= 0xAC) || (x >= 0xAE && x <= 0xFF);
    const int cp = printable ? x : next++;
    if (x == b) {
      std::string out;
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      return out;
    }
  }
  return {};
}

struct TestVocabulary {
  nlohmann::json json;
  std::uint32_t end_of_text = 0;
  std::uint32_t size = 0;  // one past the highest identifier
};

// Ids 0 … 255 are the bytes, then `words` (byte-level text, "Ġ" for a
// leading blank), then the special tokens. `with_no_speech` leaves out
// "<|nospeech|>" when false; `languages` limits the language tokens.
inline TestVocabulary whisper_vocabulary(const std::vector<std::string>& words, bool with_no_speech = true,
                                         std::vector<std::string> languages = whisper_languages()) {
  nlohmann::json vocab = nlohmann::json::object();
  std::uint32_t next = 0;
  for (int b = 0; b < 256; ++b) vocab[byte_token(b)] = next++;
  for (const auto& w : words) vocab[w] = next++;
  TestVocabulary out;
  out.end_of_text = next;
  nlohmann::json added = nlohmann::json::array();
  auto special = [&](const std::string& text) {
    added.push_back({{"id", next},
                     {"content", text},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
    vocab[text] = next++;
  };
  special("<|endoftext|>");
  special("<|startoftranscript|>");
  for (const auto& code : languages) special("<|" + code + "|>");
  special("<|translate|>");
  special("<|transcribe|>");
  special("<|startoflm|>");
  special("<|startofprev|>");
  if (with_no_speech) special("<|nospeech|>");
  special("<|notimestamps|>");
  out.size = next;
  out.json = {{"version", "1.0"},
              {"truncation", nullptr},
              {"padding", nullptr},
              {"added_tokens", added},
              {"normalizer", nullptr},
              {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}}},
              {"post_processor", nullptr},
              {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}}},
              {"model",
               {{"type", "BPE"},
                {"dropout", nullptr},
                {"unk_token", nullptr},
                {"vocab", vocab},
                {"merges", nlohmann::json::array()}}}};
  return out;
}

}  // namespace pelimo::testing
