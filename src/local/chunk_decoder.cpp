/*
 * Turns a chunk of samples into text or a message for the user. transcribe_chunk drives the rest:
 * silence is answered at once, otherwise the spectrogram is encoded into `engine.run`, where
 * language detection and greedy decoding pick it up, so encoding must come first. Greedy decoding
 * also gathers the figures by which decide() accepts, empties or refuses the result. Since that
 * run state is shared and changed through the Engine reference, chunks must not be decoded
 * concurrently on one Engine.
 */
#include "local/chunk_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "local/log_mel.h"
#include "local/vector_math.h"
#include "local/whisper_run.h"
#include "util/unicode.h"

namespace pelimo::local {

namespace {

// The 99 languages of the Whisper vocabulary, in its order; a later code wins a tie.
constexpr std::string_view kLanguages[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

constexpr std::size_t kChunkFrames = 3000;

// A key that orders floats totally: −∞ below every number, NaNs at the ends
// by their sign, as IEEE 754's totalOrder does.
std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative float the mask is 7FFFFFFF, which reverses the order of magnitudes; for a
  // positive one it is 0. So −0.0 (80000000) becomes −1, just below +0.0 at 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::string trim(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// log-softmax of `logits` at `index`, in single precision.
float log_softmax_at(std::span<const float> logits, std::size_t index) {
  return logits[index] - vec::log_sum_exp(logits.data(), logits.size());
}

}  // namespace

Result<std::uint32_t> token(const Tokenizer& tokenizer, std::string_view text) {
  if (auto id = tokenizer.id(text)) return *id;
  return Error(fmt::format("missing token {}", text));
}

std::optional<std::uint32_t> language_token(const Tokenizer& tokenizer, std::string_view language) {
  // Without a hyphen, find() gives npos and substr() keeps the whole name.
  const std::string code = text::ascii_lower(language.substr(0, language.find('-')));
  if (code.empty() || code == "auto" || code == "multi") return std::nullopt;
  return tokenizer.id("<|" + code + "|>");
}

// Runs the decoder on the start token alone and compares the scores of the language tokens only,
// so a higher score elsewhere in the vocabulary has no effect. Languages the tokenizer lacks are
// left out.
Result<std::uint32_t> detect_language(Engine& engine, std::uint32_t start_of_transcript) {
  std::vector<std::uint32_t> candidates;
  for (auto code : kLanguages) {
    if (auto id = engine.tokenizer.id(fmt::format("<|{}|>", code))) candidates.push_back(*id);
  }
  const std::uint32_t prompt[] = {start_of_transcript};
  auto hidden = decode(engine.weights, engine.run, prompt, true);
  if (!hidden) return hidden.error();
  const auto scores = logits(engine.weights, std::span(*hidden).first(engine.weights.config.d_model));
  if (candidates.empty()) return Error("no language tokens");
  std::uint32_t best = candidates.front();
  for (auto id : candidates) {
    // Comparing keys instead of floats keeps the order defined even for NaN, and >= is what lets
    // the later code win a tie.
    if (total_order_key(scores[id]) >= total_order_key(scores[best])) best = id;
  }
  // Drops what the one-token prompt left in the cache before greedy decoding starts its own
  // prompt.
  clear_cache(engine.run);
  return best;
}

bool repeats_phrase(std::span<const std::uint32_t> generated) {
  const std::size_t n = generated.size();
  if (n < 12) return false;
  // The bound n / 3 keeps n - 3 * len from going below zero: 12 tokens allow only length 4, 30
  // tokens allow 4 to 10. Shorter cycles are caught through their multiples, so one token repeated
  // 12 times matches at length 4.
  for (std::size_t len = 4; len <= std::min<std::size_t>(n / 3, 64); ++len) {
    const auto last = generated.subspan(n - len), middle = generated.subspan(n - 2 * len, len),
               first = generated.subspan(n - 3 * len, len);
    if (std::equal(last.begin(), last.end(), middle.begin()) && std::equal(last.begin(), last.end(), first.begin()))
      return true;
  }
  return false;
}

std::uint32_t token_budget(std::size_t samples, std::uint32_t max_target_positions) {
  // Twelve tokens a second plus 16: 5 s gives 76, while 1 s gives 28 and is raised to 32. With 448
  // target positions, 30 s wants 376 and is held to 224. std::clamp needs its upper bound to be no
  // lower than 32, so max_target_positions must be at least 64.
  const double wanted = std::ceil(static_cast<double>(samples) / 16000.0 * 12.0) + 16.0;
  return static_cast<std::uint32_t>(std::clamp(wanted, 32.0, static_cast<double>(max_target_positions / 2)));
}

Verdict decide(float no_speech_prob, float average_logprob, bool exhausted) {
  // Tested first, so likely silence gives empty text even when the budget ran out. Both conditions
  // are needed: 0.7 with −1.2 is Empty, 0.7 with −0.5 can still be Text, and 0.2 with −1.2 is
  // NotClear.
  if (no_speech_prob > 0.6f && average_logprob < -1.0f) return Verdict::Empty;
  if (average_logprob < -1.0f || exhausted) return Verdict::NotClear;
  return Verdict::Text;
}

std::vector<float> chunk_spectrogram(const Engine& engine, std::span<const float> chunk) {
  const std::uint32_t n = engine.weights.config.num_mel_bins;
  const auto mel = log_mel(chunk, engine.filters, n);
  const std::size_t frames = mel.size() / n, kept = std::min(frames, kChunkFrames);
  std::vector<float> window(static_cast<std::size_t>(n) * kept);
  // Cutting frames changes the distance between bands, so each band is copied separately. With
  // 3,001 frames, band 1 starts at 3001 in `mel` but at 3000 in `window`. Shorter spectrograms are
  // not padded here.
  for (std::size_t b = 0; b < n; ++b) std::copy_n(mel.begin() + b * frames, kept, window.begin() + b * kept);
  return window;
}

std::vector<float> suppression_mask(const ModelConfig& config, std::uint32_t end_of_text, std::uint32_t no_timestamps) {
  std::vector<float> mask(config.vocab_size, 0.0f);
  const float blocked = -std::numeric_limits<float>::infinity();
  for (auto id : config.suppress_tokens)
    if (id < mask.size()) mask[id] = blocked;
  if (no_timestamps < mask.size()) mask[no_timestamps] = blocked;
  // Starts one past end of text, which must stay selectable for decoding to stop by itself.
  // Widening before the addition keeps the largest 32-bit id from wrapping to 0.
  for (std::size_t id = static_cast<std::size_t>(end_of_text) + 1; id < mask.size(); ++id) mask[id] = blocked;
  return mask;
}

Result<Greedy> greedy_decode(Engine& engine, std::span<const std::uint32_t> prompt, std::span<const float> mask,
                             std::uint32_t end_of_text, std::optional<std::uint32_t> no_speech, std::uint32_t budget) {
  const std::size_t d = engine.weights.config.d_model;
  std::vector<std::uint32_t> tokens(prompt.begin(), prompt.end());
  Greedy out;
  for (std::uint32_t step = 0; step < budget; ++step) {
    auto hidden = decode(engine.weights, engine.run, tokens, step == 0);
    if (!hidden) return hidden.error();
    if (step == 0 && no_speech) {
      // The no-speech probability is read at the first prompt token, from unmasked scores so that
      // suppression cannot hide it.
      auto first = logits(engine.weights, std::span(*hidden).first(d));
      if (*no_speech >= first.size()) return Error(fmt::format("token {} is outside the vocabulary", *no_speech));
      const float top = *std::max_element(first.begin(), first.end());
      float sum = 0;
      // Subtracting the top score makes the largest term exp(0) = 1; a raw score of 100 would
      // overflow a float in exp().
      for (float v : first) sum += std::exp(v - top);
      out.no_speech_prob = std::exp(first[*no_speech] - top) / sum;
    }
    // The last token's row predicts the next one: with a four-token prompt, the first step reads
    // from offset 3 * d.
    const auto scores = masked_logits(engine.weights, std::span(*hidden).subspan((tokens.size() - 1) * d, d), mask);
    const auto next = static_cast<std::uint32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    // End of text is neither stored nor scored. This is the only exit that clears `exhausted`; a
    // budget of 0 leaves it set.
    if (next == end_of_text) {
      out.exhausted = false;
      break;
    }
    const float logprob = log_softmax_at(scores, next);
    tokens.push_back(next);
    out.tokens.push_back(next);
    // Checked after each token, so decoding stops as soon as the third copy is complete. That last
    // token is missing from `sum_logprob`, which transcribe_chunk does not use for a repeated
    // result.
    if (repeats_phrase(out.tokens)) {
      out.repeated = true;
      break;
    }
    out.sum_logprob += logprob;
  }
  return out;
}

Result<std::string> transcribe_chunk(Engine& engine, std::span<const float> chunk, std::string_view language) {
  // Near-silent samples skip the model altogether, and so does an empty chunk, for which all_of is
  // true.
  if (std::all_of(chunk.begin(), chunk.end(), [](float s) { return std::abs(s) < 0.0001f; })) return std::string();
  const auto& config = engine.weights.config;
  const auto window = chunk_spectrogram(engine, chunk);
  if (auto r = encode(engine.weights, window, window.size() / config.num_mel_bins, engine.run); !r) return r.error();

  auto sot = token(engine.tokenizer, "<|startoftranscript|>");
  if (!sot) return sot.error();
  auto eot = token(engine.tokenizer, "<|endoftext|>");
  if (!eot) return eot.error();
  auto transcribe = token(engine.tokenizer, "<|transcribe|>");
  if (!transcribe) return transcribe.error();
  auto no_timestamps = token(engine.tokenizer, "<|notimestamps|>");
  if (!no_timestamps) return no_timestamps.error();

  // A language that resolves to a token saves the extra decoder pass of detection.
  std::optional<std::uint32_t> lang = language_token(engine.tokenizer, language);
  if (!lang) {
    auto detected = detect_language(engine, *sot);
    if (!detected) return detected.error();
    lang = *detected;
  }
  const std::uint32_t prompt[] = {*sot, *lang, *transcribe, *no_timestamps};
  const auto mask = suppression_mask(config, *eot, *no_timestamps);
  std::optional<std::uint32_t> no_speech = engine.tokenizer.id("<|nocaptions|>");
  // The no-speech token is looked up under two names. With neither, its probability stays 0 and
  // decide() cannot answer Empty.
  if (!no_speech) no_speech = engine.tokenizer.id("<|nospeech|>");
  auto greedy =
      greedy_decode(engine, prompt, mask, *eot, no_speech, token_budget(chunk.size(), config.max_target_positions));
  if (!greedy) return greedy.error();
  if (greedy->repeated) return Error(std::string(kRepeated));

  // The lower bound of 1 avoids dividing by zero when end of text comes first; the average is then
  // 0. A sum of −6 over 8 tokens gives −0.75, which passes the −1 limit.
  const float average = greedy->sum_logprob / static_cast<float>(std::max<std::size_t>(greedy->tokens.size(), 1));
  switch (decide(greedy->no_speech_prob, average, greedy->exhausted)) {
    case Verdict::Empty: return std::string();
    case Verdict::NotClear: return Error(std::string(kNotClear));
    case Verdict::Text: break;
  }
  auto text = engine.tokenizer.decode(greedy->tokens);
  if (!text) return text.error();
  return trim(*text);
}

}  // namespace pelimo::local
