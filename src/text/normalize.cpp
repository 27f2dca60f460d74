/*
 * Folds text in one pass; the public functions differ only in the options they give to fold. A
 * separator writes nothing itself: it sets a flag that becomes one space before the next kept
 * character, so none is left at either end.
 */
#include "text/normalize.h"

#include <algorithm>

#include "util/unicode.h"

namespace pelimo::pipeline {

namespace {
std::string fold(std::string_view text, bool keep_apostrophe, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 1);
  bool gap = false;  // a separator was seen since the last kept character
  // The limit is checked between characters, so none is cut in half and the result may run past
  // it: "hello world" with limit 5 gives "hello w".
  for (std::size_t i = 0; i < text.size() && out.size() <= limit;) {
    const text::Decoded d = text::decode(text, i);
    if (text::is_alphanumeric(d.cp) || (keep_apostrophe && d.cp == U'\'')) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      if (d.len == 1)
        out += text::ascii_lower(text[i]);
      else
        out.append(text, i, d.len);
    } else {
      gap = true;
    }
    i += d.len;
  }
  return out;
}

constexpr std::size_t kWhole = std::string::npos;
}  // namespace

std::string normalize(std::string_view text) { return fold(text, false, kWhole); }
std::string normalize_keeping_apostrophe(std::string_view text) { return fold(text, true, kWhole); }
std::string normalize_prefix(std::string_view text, std::size_t limit, bool keep_apostrophe) {
  return fold(text, keep_apostrophe, limit);
}

}  // namespace pelimo::pipeline
