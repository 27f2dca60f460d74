#pragma once
// Sorts a dictation's target label ("Google Chrome (Gmail)") into the
// application category that selects style rules, and the usage kind that the
// statistics count words under.
#include <string_view>

namespace pelimo::style {

// One of "prompt", "email", "chat", "notes", "code", "docs" or "other": the
// first group (in that order) with a word contained in the lower-cased label.
std::string_view category(std::string_view label);

// The category, except that an "other" label naming a search engine is "search".
std::string_view usage_kind(std::string_view label);

}  // namespace pelimo::style
