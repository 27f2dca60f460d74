/*
 * Decodes, encodes, classifies, splits and repairs UTF-8 text. Counting, splitting and repair step
 * forward by the length `decode` returns, so they agree on where characters begin. ASCII is
 * settled by plain comparisons, and ICU is asked only about code points from 0x80 up or texts that
 * contain them. The functions share no state and can be called in any order.
 */
#include "util/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pelimo::text {

namespace {
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
constexpr Decoded kStray{kReplacement, 1};
}  // namespace

Decoded decode(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[at];
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so they end up as stray bytes, like
  // continuation bytes and F5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kStray;
  }
  // Must come before the next bytes are read. A sequence cut off by the end counts as one stray
  // byte, and its remaining bytes are decoded again on their own: E2 82 at the end gives two
  // U+FFFD.
  if (at + len > n) return kStray;
  if (s[at + 1] < lo || s[at + 1] > hi) return kStray;
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(s[at + k])) return kStray;
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    cp = (cp << 6) | (s[at + k] & 0x3F);
  }
  return {cp, len};
}

Decoded decode_before(std::string_view text, std::size_t end) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[end - 1] < 0x80) return {s[end - 1], 1};
  // Walk back over at most three continuation bytes to a lead byte whose
  // sequence ends exactly here; anything else is a stray byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
  // Decoding forwards from the candidate confirms that the sequence reaches `end`. For E2 82 AC 80
  // with end 4 the walk stops at E2, which decodes to length 3, so the final 80 is stray.
  const Decoded d = decode(text, start);
  if (start + d.len == end && d.len > 1) return d;  // a stray byte decodes with length 1
  return kStray;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form; replacing them keeps the output
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += decode(text, i).len) ++count;
  return count;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return is_ascii_alnum(static_cast<char>(cp));
  const auto c = static_cast<UChar32>(cp);
  // The mask covers all three number categories, so a fraction sign such as U+00BD counts too.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  // Stray bytes become U+FFFD on the way into ICU.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i. U+0130 becomes two code points here.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower(char32_t cp) {
  std::string one;
  append_utf8(one, cp);
  return lower(one);
}

std::string_view trim_start(std::string_view text) { return trim_start_if(text, is_white_space); }
std::string_view trim_end(std::string_view text) { return trim_end_if(text, is_white_space); }
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// The returned views point into `text`, which must outlive them. Runs of white space yield no
// empty words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    if (is_white_space(d.cp)) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += d.len;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

// Counts word starts by the same rule as split_white_space, without building the list: "a  b"
// gives 2.
std::size_t word_count(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    const bool space = is_white_space(d.cp);
    if (!space && !in_word) ++count;
    in_word = !space;
    i += d.len;
  }
  return count;
}

std::string well_formed(std::string_view bytes) {
  std::string out;
  // Only a first guess: a stray byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes, i);
    append_utf8(out, d.cp);
    i += d.len;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without moving `pos`, and the loop would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" to "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

}  // namespace pelimo::text
