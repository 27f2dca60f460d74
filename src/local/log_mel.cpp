#include "local/log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <cblas.h>

#include "local/parallel.h"

namespace pelimo::local {

std::vector<float> resample(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const double ratio = static_cast<double>(rate) / kSampleRate;
  const double length = std::floor(static_cast<double>(samples.size()) / ratio);
  std::vector<float> out;
  if (samples.empty() || !(length > 0)) return out;
  out.resize(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double p = static_cast<double>(i) * ratio;
    auto k = static_cast<std::size_t>(p);
    if (k >= samples.size()) k = samples.size() - 1;  // rounding at the very end
    const float a = samples[k];
    const float b = k + 1 < samples.size() ? samples[k + 1] : samples[k];
    const auto f = static_cast<float>(p - static_cast<double>(k));
    out[i] = ((b - a) * f + a) * (1.0f / 32768.0f);
  }
  return out;
}

std::vector<float> mel_filter_bank(std::uint32_t n_mels) {
  constexpr double kTopMel = 45.245640471924965;     // Slaney mel of 8000 Hz
  constexpr double kLinearEnd = 14.999999999999998;  // 1000 Hz on the mel scale
  constexpr double kLogStep = 0.06875177742094912;   // ln(6.4) / 27
  constexpr double kHzPerMel = 66.66666666666667;    // 200 / 3
  std::vector<double> hz(n_mels + 2);
  for (std::size_t j = 0; j < hz.size(); ++j) {
    const double m = static_cast<double>(j) * kTopMel / (n_mels + 1.0);
    hz[j] = m >= kLinearEnd ? 1000.0 * std::exp((m - kLinearEnd) * kLogStep) : m * kHzPerMel;
  }
  std::vector<float> bank(static_cast<std::size_t>(n_mels) * kFftBins);
  for (std::uint32_t k = 0; k < n_mels; ++k) {
    const double lo = hz[k], centre = hz[k + 1], hi = hz[k + 2];
    for (int i = 0; i < kFftBins; ++i) {
      const double f = i * static_cast<double>(kSampleRate) / kFftSize;
      const double rising = (f - lo) / (centre - lo);
      const double falling = (hi - f) / (hi - centre);
      const double weight = std::max(0.0, std::min(rising, falling)) * 2.0 / (hi - lo);
      bank[static_cast<std::size_t>(k) * kFftBins + i] = static_cast<float>(weight);
    }
  }
  return bank;
}

std::uint64_t mel_frames(std::uint64_t samples) {
  std::uint64_t f = samples / kHop;
  // A chunk shorter than one hop would otherwise give 1,500 frames, half of
  // what the encoder reads.
  if (f == 0) f = 1500;
  if (f % 1500 != 0) f += 1500 - f % 1500;
  return f + 1500;
}

namespace {

// The Hann window (periodic, 400 points) and the cosine and sine basis of
// bins 0 … 200 (400 × 402), in double precision, made once.
struct Transform {
  std::vector<double> window, basis;
};

const Transform& transform() {
  static const Transform t = [] {
    Transform t;
    t.window.resize(kFftSize);
    for (int j = 0; j < kFftSize; ++j) t.window[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / kFftSize));
    t.basis.resize(static_cast<std::size_t>(kFftSize) * 2 * kFftBins);
    for (int j = 0; j < kFftSize; ++j) {
      for (int b = 0; b < kFftBins; ++b) {
        const double angle = 2.0 * std::numbers::pi * ((b * j) % kFftSize) / kFftSize;
        t.basis[static_cast<std::size_t>(j) * 2 * kFftBins + b] = std::cos(angle);
        t.basis[static_cast<std::size_t>(j) * 2 * kFftBins + kFftBins + b] = -std::sin(angle);
      }
    }
    return t;
  }();
  return t;
}

}  // namespace

std::vector<float> log_mel(std::span<const float> samples, std::span<const float> filters, std::uint32_t n_mels) {
  const std::uint64_t frames = mel_frames(samples.size());
  const auto& t = transform();
  const std::vector<double> bank(filters.begin(), filters.end());
  // Bands × frames; a frame that starts past the signal is all zeros, and so
  // are its power and bands, without the transform.
  std::vector<double> bands(static_cast<std::size_t>(n_mels) * frames, 0.0);
  const std::uint64_t live = std::min<std::uint64_t>(frames, (samples.size() + kHop - 1) / kHop);
  par::single_threaded_blas();
  // Each band of frames in one thread: the exact 400-point transform of the
  // windowed frames as one product with the basis, the power of bins
  // 0 … 200, then their bands, filters (bands × 201) · powerᵀ.
  par::for_bands(live, 32, [&](std::size_t first, std::size_t last) {
    const std::size_t rows = last - first;
    std::vector<double> windowed(rows * kFftSize, 0.0), spectrum(rows * 2 * kFftBins), power(rows * kFftBins);
    for (std::size_t i = 0; i < rows; ++i) {
      for (int j = 0; j < kFftSize; ++j) {
        const std::uint64_t s = (first + i) * kHop + j;
        if (s < samples.size()) windowed[i * kFftSize + j] = samples[s] * t.window[j];
      }
    }
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), 2 * kFftBins, kFftSize, 1.0,
                windowed.data(), kFftSize, t.basis.data(), 2 * kFftBins, 0.0, spectrum.data(), 2 * kFftBins);
    // For real input bin 400 − j equals bin j, so folding the upper half
    // doubles bins 1 … 199.
    for (std::size_t i = 0; i < rows; ++i) {
      const double* row = spectrum.data() + i * 2 * kFftBins;
      for (int j = 0; j < kFftBins; ++j) {
        const double p = row[j] * row[j] + row[kFftBins + j] * row[kFftBins + j];
        power[i * kFftBins + j] = j >= 1 && j <= 199 ? 2 * p : p;
      }
    }
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n_mels), static_cast<int>(rows), kFftBins,
                1.0, bank.data(), kFftBins, power.data(), kFftBins, 0.0, bands.data() + first,
                static_cast<int>(frames));
  });
  std::vector<float> out(bands.size());
  float largest = -INFINITY;
#pragma omp parallel for schedule(static) reduction(max : largest)
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(std::log10(std::max(bands[i], 1e-10)));
    largest = std::max(largest, out[i]);
  }
#pragma omp parallel for schedule(static)
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(out[i], largest - 8.0f) / 4.0f + 1.0f;
  return out;
}

}  // namespace pelimo::local
