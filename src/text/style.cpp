/*
 * Rewrites a text by running the rules of one category over it, each rule taking the previous
 * rule's output. A rule's kind selects one small string function, and a function whose conditions
 * aren't met returns the text unchanged. Word replacement relies on the public word search, which
 * works on byte offsets but judges word edges by decoded characters. No state outlives a call, so
 * the result depends only on the arguments and the order of the rules.
 */
#include "text/style.h"

#include <algorithm>

#include "util/unicode.h"

namespace pelimo::style {

namespace {
// The apostrophe counts as part of a word, so a search for "don" finds nothing in "don't".
bool is_word_char(char32_t c) { return c == U'\'' || text::is_alphanumeric(c); }

bool free_at(std::string_view text, std::size_t at, std::size_t end) {
  if (at > 0 && is_word_char(text::decode_before(text, at).cp)) return false;
  if (end < text.size() && is_word_char(text::decode(text, end).cp)) return false;
  return true;
}

// All matches are found in the original text before anything is replaced, so a `to` that contains
// `from` is not expanded again.
std::string prefer(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at : word_matches(text, from)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  out.append(text, copied);
  return out;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// Appends a sign-off to a letter that opens with a short greeting line, has at
// least three lines and no closing among its last three lines.
std::string sign_off(std::string_view text, std::string_view to) {
  const std::string_view lead = text::trim_start(text);
  std::string_view first = lead.substr(0, lead.find('\n'));
  if (first.size() < lead.size() && first.ends_with('\r')) first.remove_suffix(1);
  // Lower-casing never shortens a line, so a long one fails without being lowered.
  if (text::char_count(first) > 40) return std::string(text);
  const std::string greeting = text::lower(first);
  if (!starts_with_any(greeting, {"hi", "hello", "hey", "dear", "good morning", "good afternoon"}))
    return std::string(text);
  // Lower-casing can lengthen a line, so the limit is tested again on the lowered form.
  if (text::char_count(greeting) > 40) return std::string(text);
  const std::string_view whole = text::trim(text);
  // Lines are newlines plus one, counted without blank lines at either end: "Hi\n\nText" has two
  // newlines and so just reaches three.
  if (std::count(whole.begin(), whole.end(), '\n') + 1 < 3) return std::string(text);

  const std::string_view body = text::trim_end(text);
  std::string_view rest = body;
  // Walks up from the end, cutting off one line per round. Blank lines count towards the three.
  for (int line = 0; line < 3; ++line) {
    const std::size_t cut = rest.rfind('\n');
    const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (starts_with_any(text::lower(text::trim(last)),
                        {"best", "thanks", "thank you", "cheers", "regards", "sincerely", "talk soon", "take care"}))
      return std::string(text);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(0, cut);
  }
  // Keeps a sign-off that is already there from being added a second time.
  if (body.ends_with(to)) return std::string(text);
  std::string out(body);
  out += "\n\n";
  out += to;
  return out;
}

std::string no_em_dash(std::string_view text, std::string_view to) {
  const std::string_view with = to == "-" ? " - " : to == "." ? ". " : ", ";
  return text::replace_all(text::replace_all(text, " \u2014 ", with), "\u2014", with);
}

// "?!" is handled before "!", or "Really?!" would end as "Really?." The last pass merges the
// periods that "!!" leaves, so "Stop!!" becomes "Stop..", then "Stop."
std::string no_exclamations(std::string_view text) {
  // One pass each, so "..." ends as "..".
  return text::replace_all(text::replace_all(text::replace_all(text, "?!", "?"), "!", "."), "..", ".");
}

std::string no_final_period(std::string_view text) {
  if (text::trim(text).find('\n') != std::string_view::npos) return std::string(text);
  const std::string_view body = text::trim_end(text);
  // An ellipsis stays. When a period is removed, white space after it goes too: "Done. " becomes
  // "Done".
  if (body.empty() || !body.ends_with('.') || body.ends_with("..")) return std::string(text);
  return std::string(body.substr(0, body.size() - 1));
}

std::string lowercase_start(std::string_view text, std::span<const std::string> vocabulary) {
  const std::string_view lead = text::trim_start(text);
  if (lead.empty()) return std::string(text);
  std::size_t word_end = 0;
  while (word_end < lead.size()) {
    const text::Decoded d = text::decode(lead, word_end);
    if (text::is_white_space(d.cp)) break;
    word_end += d.len;
  }
  const std::string_view word = lead.substr(0, word_end);
  if (word == "I" || word.starts_with("I'")) return std::string(text);
  int capitals = 0;
  for (std::size_t i = 0; i < word.size();) {
    const text::Decoded d = text::decode(word, i);
    if (text::is_uppercase(d.cp)) ++capitals;
    i += d.len;
  }
  if (capitals > 1) return std::string(text);  // an acronym such as "PDF"
  // Punctuation around the word is ignored for the lookup, so "Berlin," is found as the vocabulary
  // word "Berlin". The comparison itself is case-sensitive.
  const auto edge = [](char32_t c) { return !text::is_alphanumeric(c); };
  const std::string_view core = text::trim_end_if(text::trim_start_if(word, edge), edge);
  if (std::find(vocabulary.begin(), vocabulary.end(), core) != vocabulary.end()) return std::string(text);

  const text::Decoded first = text::decode(text, 0);
  if (first.cp == text::kReplacement && first.len == 1) return std::string(text);  // a stray byte stays as it is
  // The lowered form is a string and may take a different number of bytes than the original, so
  // the rest is appended from `first.len` on.
  std::string out = text::lower(first.cp);
  out.append(text, first.len);
  return out;
}

std::string apply_rule(std::string_view text, const Rule& rule, std::span<const std::string> vocabulary) {
  if (rule.kind == "prefer") return prefer(text, rule.from, rule.to);
  if (rule.kind == "sign_off") return sign_off(text, rule.to);
  if (rule.kind == "no_em_dash") return no_em_dash(text, rule.to);
  if (rule.kind == "no_exclamations") return no_exclamations(text);
  if (rule.kind == "no_final_period") return no_final_period(text);
  if (rule.kind == "lowercase_start") return lowercase_start(text, vocabulary);
  return std::string(text);
}
}  // namespace

std::vector<std::size_t> word_matches(std::string_view text, std::string_view word) {
  std::vector<std::size_t> found;
  if (word.empty()) {
    // The end is tested before the loop stops, so an empty text gives {0}. In "a, b" only offset
    // 2, between the comma and the space, has no word character on either side.
    for (std::size_t at = 0;; at += text::decode(text, at).len) {
      if (free_at(text, at, at)) found.push_back(at);
      if (at == text.size()) break;
    }
    return found;
  }
  // The search resumes after the whole occurrence even when its edges disqualify it, which keeps
  // results from overlapping.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
    if (free_at(text, at, at + word.size())) found.push_back(at);
  return found;
}

std::string apply(std::string_view text, std::string_view category, std::span<const Rule> rules,
                  std::span<const std::string> vocabulary) {
  std::string current(text);
  for (const Rule& rule : rules)
    if (rule.category == category) current = apply_rule(current, rule, vocabulary);
  return current;
}

}  // namespace pelimo::style
