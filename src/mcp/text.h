#pragma once
// Unicode text helpers for searching notes: white space and lower-casing by
// the Unicode rules (never the C locale), counting in characters, not bytes.
// Inputs are valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::mcp::text {

// Full Unicode lower-casing, independent of any locale ("İ" becomes "i̇").
std::string lower(std::string_view s);

// Whether `s` holds no character that is not Unicode white space.
bool blank(std::string_view s);

// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);

// The words of `s`, split at runs of Unicode white space, each lower-cased.
std::vector<std::string> words(std::string_view s);

// The lines of `s`: split at line feeds, a carriage return before a line feed
// dropped; a final line feed does not start another line.
std::vector<std::string_view> lines(std::string_view s);

// Number of characters (code points).
std::size_t char_count(std::string_view s);
// The first `n` characters of `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

}  // namespace pelimo::mcp::text
