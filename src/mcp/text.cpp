#include "mcp/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pelimo::mcp::text {

namespace {

// Decodes the character at byte `i`, moving `i` past it.
UChar32 next(std::string_view s, std::size_t& i) {
  UChar32 c;
  const auto len = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(s.data(), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

namespace {

// Appends the lower-cased `s` to `out`; false when ICU fails.
bool append_lower(std::string& out, std::string_view s) {
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: the same mapping whatever the user's language.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  return U_SUCCESS(status);
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // In the root locale only a capital sigma (U+03A3) lowers by its context;
  // without one every character lowers alone, so ASCII runs are folded here
  // and only the runs between them go through ICU.
  if (s.find("\xCE\xA3") != std::string_view::npos) {
    return append_lower(out, s) ? out : std::string(s);
  }
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i;
    while (end < s.size() && ascii(s[end])) ++end;
    const std::size_t from = out.size();
    out.append(s.substr(i, end - i));
    for (std::size_t k = from; k < out.size(); ++k)
      if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
    for (i = end; end < s.size() && !ascii(s[end]);) ++end;
    if (end > i && !append_lower(out, s.substr(i, end - i))) return std::string(s);
    i = end;
  }
  return out;
}

bool blank(std::string_view s) { return trim(s).empty(); }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t after = begin;
    if (!space(next(s, after))) break;
    begin = after;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto pos = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(s.data(), 0, pos, c);
    if (!space(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool sp = space(next(s, i));
    if (sp && in_word) {
      out.push_back(lower(s.substr(start, at - start)));
      in_word = false;
    } else if (!sp && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) out.push_back(lower(s.substr(start)));
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == 0) break;
      --n;
    }
  }
  return s.substr(0, i);
}

}  // namespace pelimo::mcp::text
