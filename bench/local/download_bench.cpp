// The growth of resident memory while `local::download` streams one model
// file, for a 16 MB file (the baseline) and a 1 GB file. A download that
// never holds a file in memory grows by about the same for both.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cloud/rest/http_client.h"
#include "local/download.h"
#include "standin_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resident memory of this process in kB, read from the VmRSS line of /proc; 0 if the file can't be
// read or has no such line.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    // Drops the rest of the line, so the next word read is a label again and not a value or unit.
    status.ignore(4096, '\n');
  }
  return 0;
}

// The SHA-256 of a file, read in pieces.
std::string digest_of(const fs::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  // One 1 MiB buffer serves every read, so a 1 GB file is hashed without being held whole. A short
  // last read fails but leaves its size in gcount, so its bytes still count.
  std::string piece(1 << 20, '\0');
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0) EVP_DigestUpdate(ctx.get(), piece.data(), in.gcount());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

void BM_ModelDownload(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  pelimo::testing::StandinProcess standin(PELIMO_STANDIN);
  const fs::path root = fs::temp_directory_path() / fmt::format("pelimo-download-bench-{}", ::getpid());
  const std::string revision(40, 'b');
  const fs::path served = root / "hub" / "bench" / "model" / revision / "model.safetensors";
  fs::create_directories(served.parent_path());
  { std::ofstream touch(served); }
  fs::resize_file(served, size);  // sparse: zeros, served from the page cache
  // The repository name, revision and file name repeat the folders under "hub", and the digest
  // comes from the served file itself. Hashing ends before the first memory reading, so it is not
  // part of the growth.
  pelimo::local::Model model{
      "base", "Bench", "bench/model", revision, {{"model.safetensors", digest_of(served), size}}};
  standin.post("/__control/hub", {{"folder", (root / "hub").string()}});

  double growth_total = 0;
  for (auto _ : state) {
    // Each iteration starts without the files of an earlier one, so the download has the whole
    // file to fetch.
    fs::remove_all(root / "config");
    const long before = rss_kb();
    std::atomic<bool> running{true};
    // Starting the peak at the first reading keeps the growth from going below zero.
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (running) {
        peak = std::max(peak.load(), rss_kb());
        std::this_thread::sleep_for(5ms);
      }
    });
    pelimo::cloud::HttpClient client;
    boost::asio::io_context io;
    pelimo::Result<void> outcome;
    boost::asio::co_spawn(
        io,
        pelimo::local::download(
            client, root / "config", model, [](std::uint64_t, std::uint64_t) {}, standin.origin() + "/hub"),
        [&](std::exception_ptr, pelimo::Result<void> r) { outcome = std::move(r); });
    // Runs the download on this thread and returns once its completion handler has stored the
    // outcome.
    io.run();
    running = false;
    // The sampler uses this iteration's locals by reference, so it must end before they go; after
    // the join the peak is final.
    sampler.join();
    if (!outcome.ok()) state.SkipWithError(outcome.error().chain().c_str());
    growth_total += static_cast<double>(peak - before);
  }
  state.counters["rss_growth_kb"] = benchmark::Counter(growth_total, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  fs::remove_all(root);
}

// 16 << 20 is 16,777,216 bytes and 1 << 30 is 1,073,741,824, 64 times as much.
BENCHMARK(BM_ModelDownload)->Arg(16 << 20)->Arg(std::int64_t{1} << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
