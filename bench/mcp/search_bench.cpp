// Searching 5,000 stored notes through the search tool, against a plain scan
// of the same files (read every file and look for the word's bytes) as the
// baseline measured in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mcp/tools.h"
#include "notes/folder.h"

namespace {

namespace fs = std::filesystem;
using namespace pelimo;

constexpr int NOTE_COUNT = 5000;
constexpr const char* QUERY = R"({"query":"acme renewal","limit":50})";

// 5,000 notes of a few kilobytes each: written notes and a transcript of
// forty lines, with the searched words in one note in two hundred.
class NoteFolder {
 public:
  NoteFolder() {
    std::string pattern = (fs::temp_directory_path() / "pelimo-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    folder_ = root_ / "notes";
    fs::create_directories(folder_);
    std::mt19937 rng(7);
    const char* words[] = {"budget", "roadmap", "hiring", "Überblick", "security", "pricing", "launch",
                           "customer", "réunion", "contract", "design", "review", "timeline", "support"};
    auto sentence = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[rng() % std::size(words)];
      return s;
    };
    for (int i = 0; i < NOTE_COUNT; ++i) {
      notes::Note n;
      n.id = 1'700'000'000'000ULL + static_cast<std::uint64_t>(i) * 3'600'000;
      n.kind = "meeting";
      n.title = i % 200 == 0 ? "Acme renewal call" : "Weekly " + sentence(2);
      n.seconds = 1800;
      n.context = {{"attendees", "Ana, Bo"}, {"typed", sentence(6)}};
      n.notes = "## Summary\n";
      for (int l = 0; l < 12; ++l) n.notes += "- " + sentence(12) + "\n";
      n.notes += "## Next steps\n- " + sentence(8) + "\n";
      for (int l = 0; l < 40; ++l) n.lines.push_back({l % 2 ? "them" : "me", sentence(15), l * 20'000ULL, std::nullopt});
      if (!notes::save_to(folder_, n).ok()) std::abort();
    }
  }
  ~NoteFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path root_, folder_;
};

const NoteFolder& note_folder() {
  static NoteFolder folder;
  return folder;
}

// The baseline: every ".json" file read whole and searched for the bytes of the first word.
std::size_t plain_scan(const fs::path& folder) {
  std::size_t hits = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find("Acme") != std::string::npos) ++hits;
  }
  return hits;
}

double seconds_per_plain_scan(const fs::path& folder) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_scan(folder));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_PlainScan(benchmark::State& state) {
  const auto& f = note_folder();
  for (auto _ : state) benchmark::DoNotOptimize(plain_scan(f.folder()));
  state.counters["notes"] = NOTE_COUNT;
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

void BM_SearchMeetings(benchmark::State& state) {
  const auto& f = note_folder();
  const json::Value args = json::parse(QUERY).value();
  FakeClock clock;
  std::size_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = mcp::call_tool("search_meetings", args, f.folder(), clock);
    hits = result["structuredContent"]["meetings"].size();
    benchmark::DoNotOptimize(result);
  }
  const double per_search =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  if (hits != NOTE_COUNT / 200) state.SkipWithError(fmt::format("found {} meetings", hits).c_str());
  const double baseline = seconds_per_plain_scan(f.folder());
  state.counters["notes"] = NOTE_COUNT;
  state.counters["plain_scan_ms"] = baseline * 1000;
  state.counters["x_plain_scan"] = per_search / baseline;  // how many plain scans one search costs
}
BENCHMARK(BM_SearchMeetings)->Unit(benchmark::kMillisecond);

}  // namespace
