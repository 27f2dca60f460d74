/*
 * Keeps one session's final segments and latest summary and makes the result from them. Final
 * transcripts extend the list, a summary's text replaces it, and finish only reads the state.
 */
#include "cloud/stream/turn.h"

#include <algorithm>
#include <cmath>

#include "util/unicode.h"

namespace pelimo::cloud::stream {

float level_of(const std::vector<std::int16_t>& chunk) {
  if (chunk.empty()) return 0.0f;
  double sum = 0.0;
  for (auto s : chunk) sum += static_cast<double>(s) * static_cast<double>(s);
  double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
  // An rms of 3277 gives about 0.6; from about 5461 upwards the level is 1.
  return static_cast<float>(std::min(rms / 32767.0 * 6.0, 1.0));
}

std::optional<std::string> Turn::take(const Transcript& t) {
  if (t.final) {
    if (!t.text.empty()) finals_.push_back(t.text);
    return joined();
  }
  if (t.text.empty()) return std::nullopt;
  // Interim text is shown after the finals but not stored, so the next message supersedes it.
  std::string shown = joined();
  if (!shown.empty()) shown += ' ';
  return shown + t.text;
}

void Turn::take(const Summary& s) {
  cost_ = s.cost / 1'000'000.0;
  balance_ = s.balance / 1'000'000.0;
  turn_ = s.turn;
  instruction_ = s.instruction;
  if (s.text) finals_ = {*s.text};
  // A blank or absent formatted text also clears an earlier one.
  if (s.formatted && !::pelimo::text::trim(*s.formatted).empty())
    formatted_ = s.formatted;
  else
    formatted_.reset();
}

std::string Turn::joined() const {
  std::string out;
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    if (i > 0) out += ' ';
    out += finals_[i];
  }
  return out;
}

Result<Heard> Turn::finish(std::uint64_t samples, std::uint32_t input_rate) const {
  std::string text(::pelimo::text::trim(joined()));
  // Silence is no failure: samples without words give an empty text.
  if (text.empty() && samples == 0) return Error("no audio captured");
  Heard h;
  h.text = std::move(text);
  h.turn = turn_;
  if (turn_) {
    h.cost = cost_;
    h.balance = balance_;
  }
  h.formatted = formatted_;
  h.instruction = instruction_;
  h.seconds = static_cast<double>(samples) / static_cast<double>(input_rate);
  return h;
}

}  // namespace pelimo::cloud::stream
