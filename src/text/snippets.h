#pragma once
// Snippets: a short spoken trigger that stands for a longer stored text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::pipeline {

struct Snippet {
  std::string trigger;
  std::string text;

  bool operator==(const Snippet&) const = default;
};

// The first snippet whose trigger equals the whole dictation once both are
// normalised (case, punctuation and spacing ignored). Triggers that are blank
// after trimming never match.
std::optional<Snippet> exact_snippet(std::string_view heard, std::span<const Snippet> snippets);

// Replaces whole-word occurrences of each trimmed ASCII trigger (ASCII case
// ignored) by the snippet's text, snippet after snippet in list order; a later
// trigger may match inside an earlier snippet's text.
std::string expand_snippets(std::string_view text, std::span<const Snippet> snippets);

// Every trigger as stored, in list order, blank ones included.
std::vector<std::string> snippet_triggers(std::span<const Snippet> snippets);

}  // namespace pelimo::pipeline
