/*
 * Separates spoken instructions from the text they apply to. For a voice prompt, the last wake
 * word divides the dictation: the part before it is cleaned of trailing separators, and the part
 * after it loses polite openings and closing marks and must then begin with a known verb. A
 * translation target can extend that prompt or stand in for a missing one. The closing "press
 * enter" is handled independently: it is recognised in normalised text but cut from the original.
 * Searches run on ASCII-lowered copies, whose byte offsets also fit the original text.
 */
#include "text/voice_prompts.h"

#include <algorithm>

#include "text/normalize.h"
#include "util/unicode.h"

namespace pelimo::transcript {

namespace {
// The product word first, then the ways speech recognition mishears it.
constexpr std::string_view kWakeWords[] = {"pelimo",  "pelemo",  "pellimo",  "pelimoe", "pelimow",
                                           "pelimoo", "peli mo", "pelly mo", "peli-mo"};

constexpr std::string_view kPolitePrefixes[] = {"please", "can you", "could you", "would you", "and", "then", "now"};

// Compared with a word reduced to lower-case ASCII letters, so an entry with a hyphen, digit or
// capital could never match.
constexpr std::string_view kVerbs[] = {
    "format",  "reformat", "make",      "turn",     "translate", "rewrite", "write",     "convert",   "summarize",
    "summarise", "shorten", "expand",   "lengthen", "change",    "put",     "use",       "add",       "remove",
    "fix",     "polish",   "clean",     "draft",    "list",      "bullet",  "organize",  "organise",  "simplify",
    "tighten", "reply",    "respond",   "as",       "in",        "into",    "rephrase",  "improve",   "proofread",
    "structure", "number", "title",     "capitalize", "lowercase", "uppercase", "fill"};

constexpr std::size_t kMaxInstructionWords = 30;

bool starts_with_ascii_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text::ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

// Cuts polite openings ("can you please ..."); empty when nothing is left.
std::string_view strip_polite_prefixes(std::string_view instruction) {
  // Each cut restarts the list, so openings may be stacked in any order: "Please, can you fix it"
  // becomes "can you fix it", then "fix it".
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view prefix : kPolitePrefixes) {
      if (!starts_with_ascii_folded(instruction, prefix)) continue;
      // The prefix must end at a word edge, or "and" would be cut from "android".
      if (instruction.size() > prefix.size() &&
          text::is_alphanumeric(text::decode(instruction, prefix.size()).cp))
        continue;
      instruction = text::trim_start_if(instruction.substr(prefix.size()),
                                        [](char32_t c) { return c == U',' || text::is_white_space(c); });
      if (instruction.empty()) return instruction;
      cut = true;
      break;
    }
  }
  return instruction;
}

bool starts_with_verb(std::string_view instruction) {
  const auto words = text::split_white_space(instruction);
  if (words.empty()) return false;
  // Marks inside or after the word are dropped, so "Re-write:" is looked up as "rewrite".
  std::string letters;
  for (char c : text::lower(words.front()))
    if (text::is_ascii_letter(c)) letters += c;
  return std::find(std::begin(kVerbs), std::end(kVerbs), letters) != std::end(kVerbs);
}
}  // namespace

namespace detail {
// `lowered` must already be in lower case, since the words are compared as they stand. Offsets in
// the result are bytes.
std::optional<WakeHit> last_wake_word(std::string_view lowered, std::span<const std::string_view> words) {
  std::optional<WakeHit> best;
  for (std::string_view word : words) {
    if (word.empty()) continue;
    for (std::size_t pos = lowered.find(word); pos != std::string_view::npos; pos = lowered.find(word, pos + 1)) {
      const std::size_t end = pos + word.size();
      if (pos > 0 && text::is_ascii_alnum(lowered[pos - 1])) continue;
      if (end < lowered.size() && text::is_ascii_alnum(lowered[end])) continue;
      // The strict comparison keeps the earlier-listed word when two start at the same place.
      if (!best || pos > best->start) best = WakeHit{pos, end};
    }
  }
  return best;
}
}  // namespace detail

std::optional<VoicePrompt> split_voice_prompt(std::string_view heard) {
  // ASCII lowering leaves the byte length alone, so offsets found here can be used on `heard`.
  // Full Unicode lower-casing could shift them.
  const std::string lowered = text::ascii_lower(heard);
  const auto hit = detail::last_wake_word(lowered, kWakeWords);
  if (!hit) return std::nullopt;

  // "Hey, Pelimo" goes as a whole.
  std::size_t start = hit->start;
  const std::string_view before = text::trim_end_if(std::string_view(lowered).substr(0, start),
                                                    [](char32_t c) { return c == U',' || text::is_white_space(c); });
  // The character before "hey" is checked so that "they, Pelimo" keeps its "they". At a size other
  // than 3 there are at least four characters, so the index is in range.
  if (before.ends_with("hey") && (before.size() == 3 || !text::is_ascii_alnum(before[before.size() - 4])))
    start = before.size() - 3;

  // Separators left in front of the wake word go, but a period stays: "Call me back. Pelimo,
  // shorten this" keeps "Call me back."
  const std::string_view dictated = text::trim(text::trim_end_if(heard.substr(0, start), [](char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'-' || text::is_white_space(c);
  }));

  std::string_view instruction = text::trim(text::trim_start_if(heard.substr(hit->end), [](char32_t c) {
    return c == U',' || c == U'.' || c == U':' || c == U';' || c == U'!' || c == U'-' || text::is_white_space(c);
  }));
  instruction = strip_polite_prefixes(instruction);
  if (instruction.empty()) return std::nullopt;
  // Closing marks go before the words are counted, so an instruction made only of marks ends with
  // zero words and is refused below.
  instruction = text::trim(
      text::trim_end_if(instruction, [](char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }));

  if (dictated.empty()) return std::nullopt;
  const std::size_t words = text::word_count(instruction);
  if (words < 1 || words > kMaxInstructionWords) return std::nullopt;
  if (!starts_with_verb(instruction)) return std::nullopt;
  return VoicePrompt{std::string(dictated), std::string(instruction)};
}

std::optional<VoicePrompt> prompt_for(std::string_view heard, std::string_view translate_to) {
  auto prompt = split_voice_prompt(heard);
  const std::string_view target = text::trim(translate_to);
  if (target.empty()) return prompt;
  if (!prompt) return VoicePrompt{std::string(heard), "translate into " + std::string(target)};
  // Closing marks are already gone, so "make it short" with the target "German" reads "make it
  // short. Write the result in German".
  prompt->instruction += ". Write the result in ";
  prompt->instruction += target;
  return prompt;
}

}  // namespace pelimo::transcript

namespace pelimo::pipeline {

namespace {
bool has_letter_or_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode(text, i);
    if (text::is_alphanumeric(d.cp)) return true;
    i += d.len;
  }
  return false;
}
}  // namespace

PressEnter strip_press_enter(std::string_view text) {
  constexpr std::string_view kPhrase = "press enter";
  const std::string folded = normalize(text);
  const std::string_view n = folded;
  // The equality test comes first, so a longer text that ends with the phrase has a character
  // before it to index. Requiring a space there rejects "compress enter".
  const bool closes = n == kPhrase || (n.ends_with(kPhrase) && n[n.size() - kPhrase.size() - 1] == ' ');
  if (closes) {
    // The literal phrase is looked up in the original because normalised offsets don't fit it. A
    // text with only "press-enter" finds nothing here and comes back whole.
    const std::size_t at = text::ascii_lower(text).rfind(kPhrase);
    // The words must close the text: when letters follow the last literal
    // "press enter", the closing one was written with punctuation
    // ("press-enter"), and cutting at the earlier one would lose dictated text.
    if (at != std::string::npos && !has_letter_or_digit(text.substr(at + kPhrase.size()))) {
      // "Send it, press enter." gives "Send it". A text that is only the phrase gives an empty
      // string with the flag set.
      const std::string_view kept = text::trim_end_if(text.substr(0, at), [](char32_t c) {
        return c == U',' || c == U'-' || c == U'.' || c == U':' || c == U';' || text::is_white_space(c);
      });
      return {std::string(kept), true};
    }
  }
  return {std::string(text), false};
}

}  // namespace pelimo::pipeline
