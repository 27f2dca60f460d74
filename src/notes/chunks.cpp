/*
 * Audio is judged in 320-sample frames by root mean square loudness. cut_point holds the frames of
 * every channel against one fixed level to find a pause, while trim derives its level from the
 * channel itself, widens and merges loud frames into spans, and copies those out with silence
 * between. As it copies, trim records a Segment for each span; map_back later searches that map to
 * turn a trimmed position, such as one from sample_position, into a channel position. map_back
 * needs the map in rising output_start, the order in which trim builds it.
 */
#include "notes/chunks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace pelimo::notes_chunks {

namespace {

constexpr float VOICED_ABOVE = 300.0f;
constexpr float SPEECH_FLOOR = 150.0f;
constexpr std::size_t PAUSE_FRAMES = 15;        // 300 ms
constexpr std::size_t CUT_INTO_PAUSE = 7;       // the cut falls on the eighth frame of the pause
constexpr std::size_t FIRST_CUT_FRAME = 2'250;  // 45 s
constexpr std::size_t MARGIN_FRAMES = 15;
constexpr std::size_t JOIN_WITHIN_FRAMES = 25;  // 500 ms
constexpr std::size_t MIN_SPEECH = 8'000;       // 0.5 s

float rms(std::span<const std::int16_t> frame) {
  if (frame.empty()) return 0.0f;
  double sum = 0;
  for (std::int16_t s : frame) sum += static_cast<double>(s) * static_cast<double>(s);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
}

// The samples of frame `f` in a channel, fewer (or none) at its end.
std::span<const std::int16_t> frame_of(std::span<const std::int16_t> channel, std::size_t f) {
  const std::size_t begin = std::min(f * FRAME, channel.size());
  const std::size_t end = std::min(begin + FRAME, channel.size());
  return channel.subspan(begin, end - begin);
}

// One loud channel is enough. A channel that has already ended yields an empty frame, which rms
// measures as 0.
bool voiced(std::span<const std::vector<std::int16_t>> channels, std::size_t f) {
  for (const auto& channel : channels)
    if (rms(frame_of(channel, f)) > VOICED_ABOVE) return true;
  return false;
}

// A total order on floats (negative NaN < -inf < ... < +inf < NaN), so a
// sort never meets an inconsistent comparison.
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative float the mask is 0x7FFFFFFF, which reverses the order of magnitudes below the
  // sign bit: -2.0f then sorts under -1.0f. For the rest the mask is 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

float threshold(std::span<const float> loudness) {
  if (loudness.empty()) return SPEECH_FLOOR;
  std::vector<float> sorted(loudness.begin(), loudness.end());
  // The frame a fifth of the way up stands for the background: of 100 frames, index 20. A value of
  // 40 triples to 120 and gives the floor of 150; a value of 100 gives 300.
  const auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 5);
  std::nth_element(sorted.begin(), nth, sorted.end(), [](float a, float b) { return total_key(a) < total_key(b); });
  const float tripled = *nth * 3.0f;
  return tripled > SPEECH_FLOOR ? tripled : SPEECH_FLOOR;  // NaN gives the floor
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::vector<float> frame_rms(std::span<const std::int16_t> samples) {
  std::vector<float> out;
  out.reserve((samples.size() + FRAME - 1) / FRAME);
  for (std::size_t at = 0; at < samples.size(); at += FRAME)
    out.push_back(rms(samples.subspan(at, std::min(FRAME, samples.size() - at))));
  return out;
}

std::size_t cut_point(std::span<const std::vector<std::int16_t>> channels, std::size_t length) {
  if (length <= FIRST_CUT_FRAME * FRAME) return length;
  const std::size_t frames = length / FRAME;
  if (frames <= FIRST_CUT_FRAME) return length;
  std::size_t unvoiced = 0;
  for (std::size_t f = frames; f-- > FIRST_CUT_FRAME;) {
    unvoiced = voiced(channels, f) ? 0 : unvoiced + 1;
    // Scanning backwards, f is now the first frame of the pause. With 5,000 frames whose last 15
    // are quiet, f is 4,985 and the cut falls at frame 4,992, sample 1,597,440.
    if (unvoiced == PAUSE_FRAMES) return FRAME * (f + CUT_INTO_PAUSE);
  }
  return length;
}

std::optional<Trimmed> trim(std::span<const std::int16_t> samples) {
  const std::vector<float> loudness = frame_rms(samples);
  const std::size_t n = loudness.size();
  const float above = threshold(loudness);

  struct Span {
    std::size_t start, end;  // frames
  };
  std::vector<Span> spans;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(loudness[i] > above)) continue;
    const Span candidate{i > MARGIN_FRAMES ? i - MARGIN_FRAMES : 0, std::min(i + MARGIN_FRAMES + 1, n)};
    // Loud frames 100 and 156 give 85 to 116 and 141 to 172, ends excluded; 141 is within 116 +
    // 25, so they join. A loud frame at 157 would start a new span.
    if (!spans.empty() && candidate.start <= spans.back().end + JOIN_WITHIN_FRAMES)
      spans.back().end = std::max(spans.back().end, candidate.end);
    else
      spans.push_back(candidate);
  }

  std::size_t total = 0;
  for (auto& span : spans) {
    span.start *= FRAME;
    // The last frame may be short, so its end is clipped to the real samples.
    span.end = std::min(span.end * FRAME, samples.size());
    total += span.end - span.start;
  }
  // This also catches an empty span list, for which spans.size() - 1 below would wrap around.
  if (total < MIN_SPEECH) return std::nullopt;

  Trimmed out;
  out.samples.reserve(total + SILENCE_GAP * (spans.size() - 1));
  out.map.reserve(spans.size());
  for (const auto& span : spans) {
    if (!out.map.empty()) out.samples.insert(out.samples.end(), SILENCE_GAP, 0);
    // Recorded after the gap and before the copy, while the output size is still the span's start.
    out.map.push_back({out.samples.size(), span.start, span.end - span.start});
    out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(span.start),
                       samples.begin() + static_cast<std::ptrdiff_t>(span.end));
  }
  return out;
}

std::uint64_t sample_position(double seconds) {
  const double p = seconds * static_cast<double>(RATE);
  if (!(p > 0)) return 0;  // negative or not a number
  // 2^64 is exact as a double; anything at or past it saturates.
  if (p >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(p);
}

std::uint64_t map_back(std::span<const Segment> map, std::uint64_t position) {
  const auto after = std::upper_bound(map.begin(), map.end(), position,
                                      [](std::uint64_t p, const Segment& s) { return p < s.output_start; });
  if (after == map.begin()) return 0;
  const Segment& s = *std::prev(after);
  // With a first span of 10,000 samples and the next at output 14,000, position 12,000 lies in the
  // gap and is held to 10,000 past the first span's source start.
  return s.source_start + std::min(saturating_sub(position, s.output_start), s.length);
}

}  // namespace pelimo::notes_chunks
