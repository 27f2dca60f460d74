// Decoding an hour-long MP3 and resampling it to 16 kHz mono with the import's
// reader, against `ffmpeg -i FILE -ar 16000 -ac 1 -f s16le -` on the same file
// in the same run. Each reports "x_realtime" (seconds of audio per second);
// the goal is the reader at 0.9 or more of ffmpeg's figure. The file is made
// once per run from a recorded sentence, in the temporary folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "notes/upload/reader.h"

namespace {

namespace fs = std::filesystem;
constexpr double kSeconds = 3'600;

const fs::path& hour_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("pelimo-bench-hour-" + std::to_string(::getpid()) + ".mp3");
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i "
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav "
        "-t 3600 -ar 44100 -ac 2 -c:a libmp3lame -b:a 128k " +
        p.string();
    if (std::system(command.c_str()) != 0) std::abort();
    std::atexit([] { std::remove(hour_file().c_str()); });
    return p;
  }();
  return path;
}

void BM_ImportReader(benchmark::State& state) {
  const fs::path& file = hour_file();
  std::size_t samples = 0;
  for (auto _ : state) {
    samples = 0;
    auto reader = pelimo::upload::open(file);
    if (!reader) {
      state.SkipWithError(reader.error().sentence().c_str());
      return;
    }
    for (;;) {
      auto block = reader->next();
      if (!block || !*block) break;
      samples += (*block)->size();
    }
    benchmark::DoNotOptimize(samples);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_ImportReader)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FfmpegBaseline(benchmark::State& state) {
  const std::string command =
      "ffmpeg -nostdin -loglevel error -i " + hour_file().string() + " -ar 16000 -ac 1 -f s16le - > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegBaseline)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
