#pragma once
// The audio front end of the on-device engine: 16 kHz resampling, the mel
// filter bank and the log-mel spectrogram the Whisper encoder reads.
#include <cstdint>
#include <span>
#include <vector>

namespace pelimo::local {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHop = 160;
inline constexpr int kFftBins = kFftSize / 2 + 1;  // 201

// Linear interpolation of 16-bit samples at `rate` (above 0) to 16 kHz,
// scaled to −1 … just below 1. No low-pass filter: at 48 kHz this keeps
// every third sample.
std::vector<float> resample(std::span<const std::int16_t> samples, std::uint32_t rate);

// `n_mels` × 201 weights, row after row: Slaney mel scale and area
// normalisation over 0 … 8000 Hz.
std::vector<float> mel_filter_bank(std::uint32_t n_mels);

// The number of spectrogram frames for `samples` samples: whole hops, rounded
// up to a multiple of 1,500, plus 1,500. Fewer than one hop still gives 3,000,
// the window the encoder reads.
std::uint64_t mel_frames(std::uint64_t samples);

// The log-mel spectrogram: n_mels × mel_frames(samples) values, band after
// band, clamped to 8 below the largest and scaled to (v / 4 + 1).
std::vector<float> log_mel(std::span<const float> samples, std::span<const float> filters, std::uint32_t n_mels);

}  // namespace pelimo::local
