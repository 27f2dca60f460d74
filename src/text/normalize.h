#pragma once
// Word folding shared by voice commands, press-enter detection and exact snippets.
#include <string>
#include <string_view>

namespace pelimo::pipeline {

// Letters and digits (Unicode) are kept, ASCII capitals lowered (other letters
// unchanged); every other character, the apostrophe included, separates words.
// The words come back joined by single spaces: "  Hello,   World! " -> "hello world".
std::string normalize(std::string_view text);

// As normalize, but keeps the apostrophe "'" inside words ("Don't" -> "don't").
std::string normalize_keeping_apostrophe(std::string_view text);

// As normalize, but stops once the result is longer than `limit` bytes: for
// callers that compare with short phrases and need not fold a long text whole.
std::string normalize_prefix(std::string_view text, std::size_t limit, bool keep_apostrophe = false);

}  // namespace pelimo::pipeline
