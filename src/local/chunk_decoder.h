#pragma once
// Decoding one piece of at most 30 s of speech into text: the spectrogram,
// the encoder, the prompt with its language, greedy decoding under the
// suppression mask and the checks that decide what reaches the user.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local/engine.h"
#include "local/tokenizer.h"
#include "util/error.h"

namespace pelimo::local {

inline constexpr std::string_view kNotClear =
    "On-device speech wasn't clear enough. Please try again, or choose the Accurate model in Settings.";
inline constexpr std::string_view kRepeated =
    "On-device speech repeated itself. Please try again, or choose the Accurate model in Settings.";

// The identifier of `text` in the vocabulary, or "missing token <text>".
Result<std::uint32_t> token(const Tokenizer& tokenizer, std::string_view text);

// The language token a dictation language names ("pt-BR" → "<|pt|>"), or
// nothing when the language asks for detection or names no known token.
std::optional<std::uint32_t> language_token(const Tokenizer& tokenizer, std::string_view language);

// The most likely language token for the encoded chunk in `engine.run`.
Result<std::uint32_t> detect_language(Engine& engine, std::uint32_t start_of_transcript);

// Whether the generated tokens end in a phrase of 4 to 64 tokens repeated three times.
bool repeats_phrase(std::span<const std::uint32_t> generated);

// The most tokens a chunk of `samples` samples may generate.
std::uint32_t token_budget(std::size_t samples, std::uint32_t max_target_positions);

// What a decoded chunk gives, from its no-speech probability, its average
// log-probability and whether it ran out of tokens.
enum class Verdict { Text, Empty, NotClear };
Verdict decide(float no_speech_prob, float average_logprob, bool exhausted);

// The first 3,000 frames of the spectrogram of `chunk` (its first 30 s),
// band after band, as the encoder reads them.
std::vector<float> chunk_spectrogram(const Engine& engine, std::span<const float> chunk);

// The suppression mask of a chunk's decoding: the configuration's suppressed
// tokens, "<|notimestamps|>" and every token after end of text get −∞.
std::vector<float> suppression_mask(const ModelConfig& config, std::uint32_t end_of_text, std::uint32_t no_timestamps);

// What greedy decoding of an encoded chunk gave.
struct Greedy {
  std::vector<std::uint32_t> tokens;  // generated, without the prompt
  float no_speech_prob = 0.0f;        // at the first step, when the vocabulary has the token
  float sum_logprob = 0.0f;
  bool exhausted = true;  // the budget ran out before end of text
  bool repeated = false;  // stopped on a phrase repeated three times
};

// Greedy decoding from `prompt` under `mask` until end of text, the budget
// or a repeated phrase, on the chunk encoded in `engine.run`.
Result<Greedy> greedy_decode(Engine& engine, std::span<const std::uint32_t> prompt, std::span<const float> mask,
                             std::uint32_t end_of_text, std::optional<std::uint32_t> no_speech, std::uint32_t budget);

// The text of one chunk (1 … 480,000 samples at 16 kHz), trimmed, possibly empty.
Result<std::string> transcribe_chunk(Engine& engine, std::span<const float> chunk, std::string_view language);

}  // namespace pelimo::local
