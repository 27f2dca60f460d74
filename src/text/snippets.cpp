/*
 * Matches dictated text against stored snippets in two separate ways. The exact route compares the
 * whole dictation with the triggers in normalised form and hands back the matching snippet. The
 * expansion route searches the text itself for a trimmed trigger and rewrites the whole-word hits.
 * Both walk the list in order, so order decides which of two equal triggers wins and what a later
 * snippet gets to see.
 */
#include "text/snippets.h"

#include <algorithm>

#include "text/normalize.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace {
// The caller must ensure that `at + lowered_trigger.size()` stays within `text`; only the text
// side is lowered here.
bool equals_ascii_folded(std::string_view text, std::size_t at, std::string_view lowered_trigger) {
  for (std::size_t k = 0; k < lowered_trigger.size(); ++k)
    if (text::ascii_lower(text[at + k]) != lowered_trigger[k]) return false;
  return true;
}

bool word_edge_before(std::string_view text, std::size_t at) {
  return at == 0 || !text::is_alphanumeric(text::decode_before(text, at).cp);
}

bool word_edge_after(std::string_view text, std::size_t end) {
  return end == text.size() || !text::is_alphanumeric(text::decode(text, end).cp);
}

// `trigger` must not be empty: an empty one would match without moving `at`, and the loop would
// never end. `expand_snippets` skips such triggers first.
std::string expand_one(std::string_view text, std::string_view trigger, std::string_view replacement) {
  const std::string lowered = text::ascii_lower(trigger);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0, at = 0;
  while (at + lowered.size() <= text.size()) {
    if (!equals_ascii_folded(text, at, lowered)) {
      ++at;
      continue;
    }
    const std::size_t end = at + lowered.size();
    // For the trigger "sig" in "design sig", the hit at 2 fails because "e" precedes it, and the
    // one at 7 passes.
    if (word_edge_before(text, at) && word_edge_after(text, end)) {
      out.append(text, copied, at - copied);
      out += replacement;
      copied = end;
    }
    at = end;  // occurrences never overlap, counted or not
  }
  out.append(text, copied);
  return out;
}
}  // namespace

std::optional<Snippet> exact_snippet(std::string_view heard, std::span<const Snippet> snippets) {
  std::vector<std::string> triggers(snippets.size());
  std::size_t longest = 0;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    triggers[i] = normalize(snippets[i].trigger);
    longest = std::max(longest, triggers[i].size());
  }
  // A dictation that folds longer than every trigger matches none of them.
  const std::string said = normalize_prefix(heard, longest);
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    // Without this skip, a blank trigger could equal a dictation that normalises to nothing.
    if (text::trim(snippets[i].trigger).empty()) continue;
    if (triggers[i] == said) return snippets[i];
  }
  return std::nullopt;
}

std::string expand_snippets(std::string_view text, std::span<const Snippet> snippets) {
  std::string result(text);
  for (const Snippet& s : snippets) {
    const std::string_view trigger = text::trim(s.trigger);
    // Triggers beyond ASCII are served by the exact match only.
    if (trigger.empty() || !text::is_ascii(trigger)) continue;
    result = expand_one(result, trigger, s.text);
  }
  return result;
}

std::vector<std::string> snippet_triggers(std::span<const Snippet> snippets) {
  std::vector<std::string> triggers;
  triggers.reserve(snippets.size());
  for (const Snippet& s : snippets) triggers.push_back(s.trigger);
  return triggers;
}

}  // namespace pelimo::pipeline
