#pragma once
// Small tests that decide how a dictation is finished: whether it shows signs
// of speech worth cleaning up, and whether a paste needs a space in front.
#include <string_view>

namespace pelimo::transcript {

// Yes for 16 or more words, a hesitation or correction word ("um", "actually"),
// a spoken-punctuation or filler pair ("new line", "i mean"), a repeated word,
// or a sentence begun with "And", "But", "So", "Or" or "Because".
bool needs_formatting(std::string_view text);

// Yes when some piece ending in ".", "!" or "?" is followed by a piece that,
// without its trailing punctuation, is exactly "And", "But", "So", "Or" or "Because".
bool pause_break(std::string_view text);

// Yes when `text` pasted right after `previous` would stick to it: both sides
// are letters, digits or suitable punctuation, neither is white space, and
// neither belongs to a script written without spaces (Thai, CJK, full-width forms).
bool needs_leading_space(char32_t previous, std::string_view text);

}  // namespace pelimo::transcript
