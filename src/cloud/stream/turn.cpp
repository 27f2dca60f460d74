#include "cloud/stream/turn.h"

#include <algorithm>
#include <cmath>

namespace pelimo::cloud::stream {
namespace {

// Decodes the code point that starts at `i`; invalid bytes count as one
// non-space unit.
char32_t decode_at(const std::string& s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(const std::string& text) {
  // Positions of every code point, so that the end can be trimmed backwards.
  std::vector<std::pair<std::size_t, bool>> points;  // start, is white space
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = decode_at(text, i, len);
    points.emplace_back(i, is_white_space(cp));
    i += len;
  }
  std::size_t first = 0;
  while (first < points.size() && points[first].second) ++first;
  if (first == points.size()) return {};
  std::size_t last = points.size();
  while (last > first && points[last - 1].second) --last;
  std::size_t from = points[first].first;
  std::size_t to = last == points.size() ? text.size() : points[last].first;
  return text.substr(from, to - from);
}

float level_of(const std::vector<std::int16_t>& chunk) {
  if (chunk.empty()) return 0.0f;
  double sum = 0.0;
  for (auto s : chunk) sum += static_cast<double>(s) * static_cast<double>(s);
  double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
  return static_cast<float>(std::min(rms / 32767.0 * 6.0, 1.0));
}

std::optional<std::string> Turn::take(const Transcript& t) {
  if (t.final) {
    if (!t.text.empty()) finals_.push_back(t.text);
    return joined();
  }
  if (t.text.empty()) return std::nullopt;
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
  if (s.formatted && !trim_white_space(*s.formatted).empty())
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
  std::string text = trim_white_space(joined());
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
