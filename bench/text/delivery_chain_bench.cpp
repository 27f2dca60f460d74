// Time of the text steps that delivery runs on one long dictation, against a
// plain copy-and-scan of the same text measured in the same run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <vector>

#include "text/categories.h"
#include "text/snippets.h"
#include "text/style.h"
#include "text/voice_commands.h"
#include "text/voice_prompts.h"

namespace {

using namespace pelimo;

// Counts entries drawn from the pool, not exact words: "my address" is one entry but two words,
// and the closing sentence comes on top.
constexpr int kWords = 2000;
constexpr const char* kLabel = "Google Chrome (Slack)";

// A dictation with the things the rules look for: contractions, dashes,
// exclamations, snippet triggers, a few accented and CJK words.
std::string dictation() {
  const char* pool[] = {"so",    "I'm",   "gonna", "send", "the",     "draft",  "brb",   "\u2014", "it's",
                        "ready!", "caf\u00e9", "we",   "ok",   "review", "\u6771\u4eac", "Monday", "sig", "and",
                        "then",  "ship.", "Really?!", "my address", "later", "na\u00efve"};
  std::string s;
  for (int i = 0; i < kWords; ++i) {
    if (i) s += ' ';
    // The index moves through the 24 entries in steps of 7, and i / 3 adds a slow shift, so the
    // sequence repeats after 72 entries instead of 24. For i = 0, 1, 2, 3 it gives 0, 7, 14 and
    // 22: "so", the dash, the CJK word and "later".
    s += pool[(i * 7 + i / 3) % (sizeof pool / sizeof *pool)];
  }
  return s + " Pelimo, make it friendlier. press enter";
}

struct Settings {
  std::vector<style::Rule> rules = {
      {"chat", "prefer", "gonna", "going to"}, {"chat", "prefer", "ok", "okay"},
      {"chat", "no_em_dash", "", ""},          {"chat", "no_exclamations", "", ""},
      {"chat", "no_final_period", "", ""},     {"chat", "lowercase_start", "", ""},
      {"chat", "sign_off", "", "Cheers"},      {"email", "sign_off", "", "Best,\nJo"},
      {"docs", "prefer", "gonna", "going to"},
  };
  std::vector<std::string> vocabulary = {"Monday", "Pelimo", "Slack", "Jo", "PDF"};
  std::vector<pipeline::Snippet> snippets = {
      {"brb", "be right back"}, {"my address", "1 Main Street"}, {"sig", "Best, Jo"},
      {"caf\u00e9", "coffee"},  {"omw", "on my way"},             {"ty", "thank you"},
  };
};

// The steps of delivery for a plain dictation, in their order.
std::string deliver(const std::string& heard, const Settings& s) {
  // Either early return, here or at the exact snippet, skips the later steps, so the benchmark
  // text must match neither if the figure is to cover the whole chain.
  if (transcript::voice_command(heard)) return {};
  const auto prompt = transcript::split_voice_prompt(heard);
  // Nothing below reads the prompt, so this keeps the compiler from dropping the call; the later
  // steps go on from the full text.
  benchmark::DoNotOptimize(prompt);
  const auto stripped = pipeline::strip_press_enter(heard);
  if (auto snippet = pipeline::exact_snippet(stripped.text, s.snippets)) return snippet->text;
  const std::string styled = style::apply(stripped.text, style::category(kLabel), s.rules, s.vocabulary);
  // Expansion comes after styling, so the replacement texts themselves do not pass through the
  // style rules.
  std::string final_text = pipeline::expand_snippets(styled, s.snippets);
  benchmark::DoNotOptimize(style::usage_kind(kLabel));
  return final_text;
}

std::size_t copy_and_scan(const std::string& heard) {
  std::string copy = heard;
  std::size_t spaces = 0;
  // The comparison adds 1 for a space and 0 otherwise, so every byte is visited without a branch
  // in the source.
  for (char c : copy) spaces += c == ' ';
  // Lets the buffer's address escape, so the copy has to be made rather than optimised away.
  benchmark::DoNotOptimize(copy.data());
  return spaces;
}

// CPU time of this thread in nanoseconds: steady under a busy machine, unlike wall time.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Only the calling thread is counted, so both readings of an interval must come from the same
  // thread, and time spent asleep adds nothing.
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void BM_CopyAndScan(benchmark::State& state) {
  const std::string heard = dictation();
  for (auto _ : state) benchmark::DoNotOptimize(copy_and_scan(heard));
  // The size is in bytes, so accented and CJK characters weigh more than one each in the reported
  // throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * heard.size()));
}
BENCHMARK(BM_CopyAndScan);

void BM_DeliveryChain(benchmark::State& state) {
  const std::string heard = dictation();
  const Settings settings;

  // The baseline in this same run, so the ratio does not depend on the machine.
  constexpr int kBaselineRuns = 2000;
  double t0 = thread_cpu_ns();
  // Runs before the state loop, where the library starts its own timer, so the baseline adds
  // nothing to the reported time of the chain.
  for (int i = 0; i < kBaselineRuns; ++i) benchmark::DoNotOptimize(copy_and_scan(heard));
  const double baseline_ns = (thread_cpu_ns() - t0) / kBaselineRuns;

  t0 = thread_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(deliver(heard, settings));
  // Valid only after the loop, when iterations() is the number of passes really run.
  const double chain_ns = (thread_cpu_ns() - t0) / static_cast<double>(state.iterations());

  state.counters["words"] = kWords;
  state.counters["us_per_dictation"] = chain_ns / 1000.0;
  state.counters["baseline_us"] = baseline_ns / 1000.0;
  // A ratio of two per-run times: a chain of 300,000 ns over a baseline of 1,500 ns gives 200.
  state.counters["x_baseline"] = chain_ns / baseline_ns;
}
BENCHMARK(BM_DeliveryChain)->Unit(benchmark::kMicrosecond);

// Each step alone, to see where the time goes.
template <class Step>
void step(benchmark::State& state, Step run) {
  // Every step gets the raw dictation, not the result of the step before it, so the single times
  // need not add up to the time of the chain.
  const std::string heard = dictation();
  const Settings settings;
  for (auto _ : state) benchmark::DoNotOptimize(run(heard, settings));
}

BENCHMARK_CAPTURE(step, voice_command, [](const std::string& h, const Settings&) { return transcript::voice_command(h); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(step, split_voice_prompt,
                  [](const std::string& h, const Settings&) { return transcript::split_voice_prompt(h); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(step, strip_press_enter,
                  [](const std::string& h, const Settings&) { return pipeline::strip_press_enter(h); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(step, exact_snippet,
                  [](const std::string& h, const Settings& s) { return pipeline::exact_snippet(h, s.snippets); })
    ->Unit(benchmark::kMicrosecond);
// The category is passed as a literal, which leaves the label lookup out of this time; it has its
// own entry below.
BENCHMARK_CAPTURE(step, style_apply,
                  [](const std::string& h, const Settings& s) { return style::apply(h, "chat", s.rules, s.vocabulary); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(step, expand_snippets,
                  [](const std::string& h, const Settings& s) { return pipeline::expand_snippets(h, s.snippets); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(step, category, [](const std::string&, const Settings&) { return style::category(kLabel); })
    ->Unit(benchmark::kMicrosecond);

}  // namespace
