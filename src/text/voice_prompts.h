#pragma once
// Spoken instructions that follow the product's name at the end of a dictation
// ("... Pelimo, make this more formal."), and a closing "press enter".
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelimo::transcript {

struct VoicePrompt {
  std::string text;         // the dictation before the wake word; never empty
  std::string instruction;  // 1 to 30 words, polite openings and closing marks removed

  bool operator==(const VoicePrompt&) const = default;
};

// Splits at the last whole-word wake word ("pelimo" or a common mis-hearing,
// optionally after "hey"). None unless there is text before it and the
// instruction after it starts with a known verb and has at most 30 words.
std::optional<VoicePrompt> split_voice_prompt(std::string_view heard);

// The voice prompt, combined with the translation target of the settings:
// without a prompt the whole text is to be translated; with one, the
// instruction asks for the result in that language. A blank target changes nothing.
std::optional<VoicePrompt> prompt_for(std::string_view heard, std::string_view translate_to);

namespace detail {
struct WakeHit {
  std::size_t start;
  std::size_t end;
};
// The counted occurrence of any of `words` in `lowered` that starts last; on
// equal starts the word listed first wins.
std::optional<WakeHit> last_wake_word(std::string_view lowered, std::span<const std::string_view> words);
}  // namespace detail

}  // namespace pelimo::transcript

namespace pelimo::pipeline {

struct PressEnter {
  std::string text;  // the dictation without its closing "press enter"
  bool press_enter;  // Return is to be pressed after pasting

  bool operator==(const PressEnter&) const = default;
};

// Removes a closing "press enter" (with the punctuation before it) and sets the
// flag; any other text comes back unchanged with the flag clear.
PressEnter strip_press_enter(std::string_view text);

}  // namespace pelimo::pipeline
