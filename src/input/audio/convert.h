#pragma once
// Sample conversion to signed 16 bits and folding of interleaved frames to
// mono. Runs on the audio host's real-time thread: no locks, one allocation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "input/audio/chunks.h"

namespace pelimo::audio {

inline std::int16_t to_i16(std::int16_t s) { return s; }
// The upper 16 bits.
inline std::int16_t to_i16(std::int32_t s) { return static_cast<std::int16_t>(s >> 16); }
// The top bit inverted.
inline std::int16_t to_i16(std::uint16_t s) { return static_cast<std::int16_t>(static_cast<std::int32_t>(s) - 32768); }
// Clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN is 0.
inline std::int16_t to_i16(float s) {
  if (std::isnan(s)) return 0;
  return static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
}

// One output sample per frame of `channels` samples: the 32-bit sum of the
// converted samples divided by the channel count, truncating toward zero. A
// short last frame is still divided by the full count.
template <class T>
Chunk fold_to_mono(std::span<const T> interleaved, std::uint16_t channels) {
  Chunk out;
  if (channels == 0) return out;
  out.reserve((interleaved.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < interleaved.size(); i += channels) {
    std::int32_t sum = 0;
    std::size_t end = std::min(interleaved.size(), i + channels);
    for (std::size_t j = i; j < end; ++j) sum += to_i16(interleaved[j]);
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
  }
  return out;
}

// The same from raw bytes in the host's byte order; a trailing partial sample
// is ignored.
template <class T>
Chunk fold_bytes_to_mono(std::span<const std::byte> bytes, std::uint16_t channels) {
  std::size_t n = bytes.size() / sizeof(T);
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(T) == 0)
    return fold_to_mono(std::span<const T>(reinterpret_cast<const T*>(bytes.data()), n), channels);
  std::vector<T> aligned(n);
  std::memcpy(aligned.data(), bytes.data(), n * sizeof(T));
  return fold_to_mono(std::span<const T>(aligned), channels);
}

}  // namespace pelimo::audio
