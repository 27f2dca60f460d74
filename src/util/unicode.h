#pragma once
// Character tests and conversions for the text rules of a dictation.
// Text is UTF-8 in std::string; a byte that does not start a well-formed
// sequence decodes as U+FFFD of length 1, so no input can stall a scan.
// Only the Unicode-aware helpers go through ICU; ASCII folding stays ASCII.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;
  std::size_t len;  // bytes taken from the text, at least 1
};

// The character that starts at byte `at` (< text.size()).
Decoded decode(std::string_view text, std::size_t at);
// The character that ends at byte `end` (> 0).
Decoded decode_before(std::string_view text, std::size_t end);
// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);
// Number of characters (code points, U+FFFD for each stray byte).
std::size_t char_count(std::string_view text);

// Unicode properties.
bool is_alphanumeric(char32_t cp);  // Alphabetic, or a number (Nd, Nl, No)
bool is_white_space(char32_t cp);   // White_Space
bool is_uppercase(char32_t cp);     // Uppercase

// ASCII-only tests and folding: other bytes pass unchanged.
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool is_ascii(std::string_view text);

// Full Unicode lower-casing (root locale; one character may become several).
std::string lower(std::string_view text);
std::string lower(char32_t cp);

// White-space trimming and splitting (Unicode White_Space).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);
std::size_t word_count(std::string_view text);

// Trims characters for which `drop(cp)` holds.
template <class Pred>
std::string_view trim_start_if(std::string_view text, Pred drop) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    if (!drop(d.cp)) break;
    i += d.len;
  }
  return text.substr(i);
}

template <class Pred>
std::string_view trim_end_if(std::string_view text, Pred drop) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!drop(d.cp)) break;
    end -= d.len;
  }
  return text.substr(0, end);
}

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string well_formed(std::string_view bytes);

// Replaces every non-overlapping occurrence of `from` (not empty), left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace pelimo::text
