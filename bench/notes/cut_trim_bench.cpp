// Cutting and trimming one minute of a two-channel meeting, reported as a
// multiple of real time on one core ("x_realtime": seconds of audio handled
// per second), against a plain pass over the same samples that sums their
// squares per frame: the least any loudness measure must do.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "notes/chunks.h"

namespace {

using Samples = std::vector<std::int16_t>;
constexpr std::size_t kMinute = 960'000;

// Speech-like bursts of a few seconds with short and long pauses between
// them, over faint noise; `seed` makes each channel different.
Samples meeting_channel(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 20);
  std::uniform_int_distribution<std::size_t> burst(8'000, 64'000), pause(2'000, 24'000);
  Samples out(kMinute);
  bool speaking = seed % 2 == 0;
  for (std::size_t at = 0; at < kMinute;) {
    const std::size_t n = std::min(kMinute - at, speaking ? burst(rng) : pause(rng));
    for (std::size_t i = at; i < at + n; ++i) {
      const double v = speaking ? 4'000 * std::sin(0.07 * static_cast<double>(i)) * std::sin(0.0009 * i) : 0;
      out[i] = static_cast<std::int16_t>(v + noise(rng));
    }
    at += n;
    speaking = !speaking;
  }
  return out;
}

const std::vector<Samples>& channels() {
  static const std::vector<Samples> c = {meeting_channel(2), meeting_channel(3)};
  return c;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Baseline_FrameSquares(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& channel : channels()) {
      double total = 0;
      for (std::size_t at = 0; at < channel.size(); at += 320) {
        double sum = 0;
        for (std::size_t i = at; i < at + 320; ++i) sum += static_cast<double>(channel[i]) * channel[i];
        total += sum;
      }
      benchmark::DoNotOptimize(total);
    }
  }
  report(state);
}

void BM_CutAndTrim(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t cut = pelimo::notes_chunks::cut_point(channels(), kMinute);
    benchmark::DoNotOptimize(cut);
    for (const auto& channel : channels()) {
      auto trimmed = pelimo::notes_chunks::trim(channel);
      benchmark::DoNotOptimize(trimmed);
    }
  }
  report(state);
}

BENCHMARK(BM_Baseline_FrameSquares)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutAndTrim)->Unit(benchmark::kMillisecond);

}  // namespace
