// A 30 s chunk through the on-device engine and through whisper.cpp on the
// same random weights of the base and small shapes, at 8 and 2 threads: the
// spectrogram, the encoder and greedy decoding of the same number of tokens
// (whisper.cpp's baseline decodes as many as the engine did, under the same
// mask). Each engine's
// times are its own phases, without loading; whisper.cpp runs its published
// setting (half-precision matrices, its default attention). Last, the GEMM
// floor of the base encoder, for its encoder time at 8 threads.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "local/chunk_decoder.h"
#include "local/engine.h"
#include "local/log_mel.h"
#include "local/whisper_run.h"
#include "whisper_cpp_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace pelimo;
namespace testing = pelimo::testing;

const std::vector<std::uint32_t> kPrompt = {50258, 50259, 50359, 50363};
constexpr std::uint32_t kEndOfText = 50257;
constexpr std::uint32_t kBudget = 224;  // the budget of a 30 s chunk

// One shape's files, engine and ggml file, made once per run.
struct Shape {
  fs::path dir;
  std::unique_ptr<local::Engine> engine;
  std::vector<float> mask;
  std::vector<std::uint32_t> blocked;
  std::size_t tokens = 0;  // what the engine generated, for whisper.cpp to match
};

// The run's folder, removed when the run ends.
const fs::path& root() {
  static const struct Folder {
    fs::path path = fs::temp_directory_path() / fmt::format("pelimo-engine-bench-{}", ::getpid());
    ~Folder() { fs::remove_all(path); }
  } folder;
  return folder.path;
}

Shape& shape(const std::string& name) {
  static std::map<std::string, Shape> shapes;
  auto& s = shapes[name];
  if (s.engine) return s;
  s.dir = root() / name;
  const auto config = testing::whisper_shape(name);
  const auto row = testing::install_model(s.dir, name, testing::random_whisper_files(config, 26));
  auto engine = local::load_engine(s.dir, row, std::chrono::steady_clock::now());
  if (!engine) throw std::runtime_error(engine.error().sentence());
  s.engine = std::make_unique<local::Engine>(std::move(engine).value());
  testing::write_floats(s.dir / "filters.f32", s.engine->filters);
  testing::write_floats(s.dir / "audio.f32", testing::test_audio());
  if (!testing::convert_to_ggml(s.dir / "models" / name, s.dir / "ggml.bin", s.dir / "filters.f32"))
    throw std::runtime_error("conversion failed");
  // End of text is blocked too: random weights would end a chunk anywhere,
  // and the benchmark decodes the budget of a 30 s chunk (unless a phrase repeats).
  s.mask = local::suppression_mask(config, kEndOfText, kPrompt[3]);
  s.mask[kEndOfText] = -INFINITY;
  for (std::uint32_t id = 0; id < s.mask.size(); ++id)
    if (std::isinf(s.mask[id])) s.blocked.push_back(id);
  return s;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each phase's time, as the mean over the iterations like the total.
void report(benchmark::State& state, double mel, double encode, double decode, std::size_t tokens) {
  state.SetIterationTime((mel + encode + decode) / 1000.0);
  const auto add = [&](const char* name, double value) {
    auto& counter = state.counters[name];
    counter = benchmark::Counter(counter.value + value, benchmark::Counter::kAvgIterations);
  };
  add("mel_ms", mel);
  add("encode_ms", encode);
  add("decode_ms", decode);
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_Engine(benchmark::State& state, const std::string& name) {
  auto& s = shape(name);
  omp_set_num_threads(static_cast<int>(state.range(0)));  // the engine's team; OpenBLAS runs inside it
  const auto audio = testing::test_audio();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto window = local::chunk_spectrogram(*s.engine, audio);
    const auto after_mel = std::chrono::steady_clock::now();
    if (!local::encode(s.engine->weights, window, 3000, s.engine->run)) {
      state.SkipWithError("encode failed");
      break;
    }
    const auto after_encode = std::chrono::steady_clock::now();
    auto greedy = local::greedy_decode(*s.engine, kPrompt, s.mask, kEndOfText, std::nullopt, kBudget);
    const auto end = std::chrono::steady_clock::now();
    if (!greedy) {
      state.SkipWithError("decode failed");
      break;
    }
    s.tokens = greedy->tokens.size();
    report(state, ms(after_mel - start), ms(after_encode - after_mel), ms(end - after_encode), s.tokens);
  }
}

void BM_WhisperCpp(benchmark::State& state, const std::string& name) {
  auto& s = shape(name);
  if (s.tokens == 0) state.SkipWithError("the engine's run of this shape comes first");
  testing::PeerRequest request;
  request.model = s.dir / "ggml.bin";
  request.threads = static_cast<int>(state.range(0));
  request.audio = s.dir / "audio.f32";
  request.prompt = kPrompt;
  request.blocked = s.blocked;
  request.end_of_text = kEndOfText;
  request.max_tokens = static_cast<std::uint32_t>(s.tokens);
  request.work = s.dir;
  for (auto _ : state) {
    const auto peer = testing::run_peer(request);
    if (!peer) {
      state.SkipWithError("whisper.cpp failed");
      break;
    }
    report(state, peer->mel_ms, peer->encode_ms, peer->decode_ms, peer->tokens.size());
  }
}

// The multiply-adds of the encoder over a 30 s chunk, counted twice (as
// floating-point operations): the two convolutions, each layer's products
// and attention, and the decoder's cross-attention keys and values.
double encoder_flop(const local::ModelConfig& c) {
  const double d = c.d_model, n = c.max_source_positions;
  const double convolutions = 2 * d * (c.num_mel_bins * 3.0) * (2 * n) + 2 * d * (d * 3) * n;
  const double layer = 2 * n * (12 * d * d) + 2 * 2 * n * n * d;
  const double cross = c.decoder_layers * 2.0 * 2 * n * d * d;
  return convolutions + c.encoder_layers * layer + cross;
}

// The base encoder's GEMM floor: its operations at the rate OpenBLAS reaches
// with its own 8 threads on the encoder's largest product (the MLP's
// 1,500 × 2,048 × 512), best of the iterations. Run last, so that OpenBLAS's
// threads are not around while the engines run.
void BM_GemmFloor(benchmark::State& state) {
  const int m = 1500, n = 2048, k = 512;
  std::vector<float> a(static_cast<std::size_t>(m) * k, 0.5f), b(static_cast<std::size_t>(n) * k, 0.25f),
      c(static_cast<std::size_t>(m) * n);
  openblas_set_num_threads(static_cast<int>(state.range(0)));
  const auto product = [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
  };
  product();  // warm-up: OpenBLAS starts its threads
  double best = INFINITY;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) product();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 10;
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  openblas_set_num_threads(1);  // the engine's setting
  const double rate = 2.0 * m * n * k / best;
  state.counters["gflop_per_s"] = rate / 1e9;
  const double flop = encoder_flop(testing::whisper_shape("base"));
  state.counters["base_encoder_gflop"] = flop / 1e9;
  state.counters["base_floor_ms"] = flop / rate * 1e3;
}

const bool registered = [] {
  const char* unset_note = std::getenv("OPENBLAS_CORETYPE") || std::getenv("OPENBLAS_L2_SIZE")
                               ? "SET (run the command in bench/local/CMakeLists.txt)"
                               : "unset for both engines";
  benchmark::AddCustomContext("OPENBLAS_CORETYPE/OPENBLAS_L2_SIZE", unset_note);
  for (const std::string name : {"base", "small"}) {
    for (int threads : {8, 2}) {
      benchmark::RegisterBenchmark(("Engine/" + name).c_str(), BM_Engine, name)
          ->Arg(threads)
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("WhisperCpp/" + name).c_str(), BM_WhisperCpp, name)
          ->Arg(threads)
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("GemmFloor/openblas", BM_GemmFloor)
      ->Arg(8)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
