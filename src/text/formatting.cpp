/*
 * Judges a dictation by simple word tests and keeps no state between calls. needs_formatting
 * reduces the text to bare lower-case words for its count, table and repeat checks, but gives the
 * raw text to pause_break, which needs the punctuation and capitals those words have lost.
 * needs_leading_space stands apart and looks only at the two characters that would meet.
 */
#include "text/formatting.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace pelimo::transcript {

namespace {
constexpr std::size_t kLengthThreshold = 16;

// Compared whole with the output of spoken_words, so entries must be single lower-case words.
constexpr std::string_view kFillers[] = {"um",     "uh",     "umm",    "uhh",      "uhm",       "erm",
                                         "hmm",    "sorry",  "comma",  "colon",    "rather",    "bullet",
                                         "period", "actually", "semicolon", "correction"};

// Exactly two words with one space, as needs_formatting joins them; a longer entry would never
// match.
constexpr std::string_view kPairs[] = {"i mean",    "sort of",      "kind of",       "no wait",
                                       "wait no",   "i meant",      "you know",      "new line",
                                       "first of",  "next line",    "number one",    "scratch that",
                                       "new paragraph", "question mark", "exclamation mark", "exclamation point"};

constexpr std::string_view kSentenceStarts[] = {"And", "But", "So", "Or", "Because"};

template <std::size_t N>
bool listed(const std::string_view (&table)[N], std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// Words with their edge punctuation removed (the apostrophe stays), lower-cased.
std::vector<std::string> spoken_words(std::string_view text) {
  std::vector<std::string> words;
  const auto edge = [](char32_t c) { return c != U'\'' && !text::is_alphanumeric(c); };
  for (std::string_view piece : text::split_white_space(text)) {
    const std::string_view core = text::trim_end_if(text::trim_start_if(piece, edge), edge);
    // A piece of punctuation alone is dropped, so it neither counts as a word nor hides a repeat:
    // "the - the" gives "the", "the".
    if (!core.empty()) words.push_back(text::lower(core));
  }
  return words;
}

bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }

// Korean syllables lie outside these ranges, since Korean puts spaces between words.
bool written_without_spaces(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Closing marks only. The straight double quote is in neither this set nor the one below, as it
// can open or close.
bool space_due_after(char32_t c) {
  if (text::is_alphanumeric(c)) return true;
  constexpr std::u32string_view marks = U".,!?;:)]}%\u201D\u2019";
  return marks.find(c) != std::u32string_view::npos;
}

bool space_due_before(char32_t c) {
  if (text::is_alphanumeric(c)) return true;
  constexpr std::u32string_view marks = U"(\u201C\u2018";
  return marks.find(c) != std::u32string_view::npos;
}
}  // namespace

bool pause_break(std::string_view text) {
  const auto pieces = text::split_white_space(text);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // back() relies on the pieces being non-empty.
    if (!is_sentence_mark(pieces[i - 1].back())) continue;
    // Only the end is trimmed and case counts: "Done. But, wait" matches, while "Done. but" and
    // "Done. (But" do not.
    const std::string_view next =
        text::trim_end_if(pieces[i], [](char32_t c) { return !text::is_alphanumeric(c); });
    if (listed(kSentenceStarts, next)) return true;
  }
  return false;
}

bool needs_formatting(std::string_view text) {
  const auto words = spoken_words(text);
  if (words.size() >= kLengthThreshold) return true;
  if (pause_break(text)) return true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (listed(kFillers, words[i])) return true;
    // The first word has no predecessor to compare with.
    if (i == 0) continue;
    if (words[i] == words[i - 1]) return true;
    if (listed(kPairs, words[i - 1] + " " + words[i])) return true;
  }
  return false;
}

bool needs_leading_space(char32_t previous, std::string_view text) {
  if (text.empty()) return false;
  const char32_t first = text::decode(text, 0).cp;
  if (text::is_white_space(previous) || text::is_white_space(first)) return false;
  // Decided before the letter test below, which would otherwise ask for a space between letters of
  // these scripts.
  if (written_without_spaces(previous) || written_without_spaces(first)) return false;
  return space_due_after(previous) && space_due_before(first);
}

}  // namespace pelimo::transcript
