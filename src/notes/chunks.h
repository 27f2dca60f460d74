#pragma once
// Where a notes session's gathered audio is cut into a chunk, and how one
// channel of a chunk is reduced to its speech before it is uploaded, with the
// map that places the service's times back on the chunk. Pure functions:
// no state, no input or output, no failure.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelimo::notes_chunks {

inline constexpr std::size_t RATE = 16'000;        // samples per second of one channel
inline constexpr std::size_t FRAME = 320;          // 20 ms
inline constexpr std::size_t SILENCE_GAP = 4'000;  // zeros put between two speech spans (250 ms)

// The loudness (root mean square) of each 320-sample frame; a last, shorter
// frame is measured over its own samples.
std::vector<float> frame_rms(std::span<const std::int16_t> samples);

// How many samples, from the start of every channel, form the next chunk:
// the middle of the latest pause of 300 ms lying wholly after the 45th second,
// else everything. `length` is the length of the first channel; samples a
// shorter channel lacks count as silent.
std::size_t cut_point(std::span<const std::vector<std::int16_t>> channels, std::size_t length);

// One speech span: where it begins in the trimmed samples, where it begins in
// the channel, and its length (the same in both).
struct Segment {
  std::uint64_t output_start = 0;
  std::uint64_t source_start = 0;
  std::uint64_t length = 0;

  bool operator==(const Segment&) const = default;
};

struct Trimmed {
  std::vector<std::int16_t> samples;  // the spans, 4,000 zeros between each two
  std::vector<Segment> map;           // one segment per span, in order
};

// The channel's speech with 300 ms of margin around it and longer pauses cut
// to 250 ms; none when less than half a second of it is left.
std::optional<Trimmed> trim(std::span<const std::int16_t> samples);

// A time in seconds as a sample position: truncated; negative and
// not-a-number give 0, anything past the unsigned range its maximum.
std::uint64_t sample_position(double seconds);

// A position in the trimmed samples as a position in the channel: inside an
// inserted silence it is the end of the span before, past the end the end of
// the last span; 0 with an empty map.
std::uint64_t map_back(std::span<const Segment> map, std::uint64_t position);

}  // namespace pelimo::notes_chunks
