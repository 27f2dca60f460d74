#pragma once
// Applies the user's style rules to a dictation before it is pasted.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/rule.h"

namespace pelimo::style {

// Runs every rule whose category equals `category` (byte for byte) over the
// text, in list order, each on the previous result. Kinds: "prefer",
// "sign_off", "no_em_dash", "no_exclamations", "no_final_period",
// "lowercase_start" (which keeps `vocabulary` words); other kinds change nothing.
std::string apply(std::string_view text, std::string_view category, std::span<const Rule> rules,
                  std::span<const std::string> vocabulary);

// Byte offsets of the non-overlapping, case-sensitive occurrences of `word`
// that no word character (a Unicode letter or digit, or "'") touches on either
// side. An empty word occurs at every character boundary, both ends included.
std::vector<std::size_t> word_matches(std::string_view text, std::string_view word);

}  // namespace pelimo::style
