// Release-to-paste latency of a dictation through the whole program on a real
// desktop, against the paste step alone, both measured in this run.
//
// BM_PasteStepAlone (the baseline): this process pastes the sentence into the
// GTK test window with the program's own paste service (clipboard, Control+V
// through XTest); timed from the call to the window's change.
//
// BM_ReleaseToPaste/<ms>: the program (`pelimo`, signed in to the stand-in
// service, a PulseAudio pipe source as its microphone) records the spoken
// sentence while Control+Alt is held; timed from the release of the keys to
// the window's change. The stand-in answers the flush after <ms>; the time it
// spent answering (its own record, "answer_ms") is taken off, so both
// arguments should report the same.
//
// Both take off the fixed waits on their path: the 30 ms the paste waits
// before its keys. The other fixed waits of the road are not on this path:
// the modifier wait (up to 1.2 s) ends at once since both keys are let go
// together; the 300 ms probe of the character before the caret answers at
// once on X11; the clipboard's put-back (300 ms) comes after the paste.
// The difference between the two is the road's own cost: the key thread,
// stopping the microphone, the flush round trip and delivery.
//
// Run: scripts/with-desktop.sh --virtual-display build/<dir>/bench/dictation/pelimo_dictation_bench
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "dictation_rig.h"
#include "input/keys/paste.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/foreground.h"
#include "platform/x11/input.h"

namespace {

using namespace pelimo;
using namespace pelimo::dictation_rig;

constexpr const char* kFormatted = "He was not an ill disposed young man.";
constexpr double kFixedWaitMs = static_cast<double>(paste::BEFORE_PASTE_KEYS.count());

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Waits for the window's next change that ends in `text`; answers when it was seen.
std::optional<Steady::time_point> next_change_ending_in(const TestWindow& window, std::size_t lines_before,
                                                        const std::string& text) {
  std::optional<Steady::time_point> seen;
  eventually(
      [&] {
        const auto lines = window.lines();
        for (std::size_t i = lines_before; i < lines.size(); ++i)
          if (lines[i].rfind("text ", 0) == 0 && lines[i].ends_with(text)) {
            seen = Steady::now();
            return true;
          }
        return false;
      },
      20s, 1ms);
  return seen;
}

// The program's own account of its last dictation ("timing:" in its log): the
// three stages from release to the end of the paste step, in milliseconds.
std::array<long, 3> last_timing(const std::string& log) {
  std::array<long, 3> t{-1, -1, -1};
  const auto at = log.rfind("timing: ");
  if (at != std::string::npos)
    std::sscanf(log.c_str() + at, "timing: words ready %ld ms, formatted %ld ms, pasted %ld ms", &t[0], &t[1], &t[2]);
  return t;
}

double paste_alone_ms = 0;  // the baseline's mean, for the ratio below

void BM_PasteStepAlone(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run inside scripts/with-desktop.sh");
    return;
  }
  TestWindow window(PELIMO_TEST_WINDOW);
  if (auto e = window.bring_to_front(); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  x11::Input keys;  // sends keys only: its key thread is never started
  x11::Clipboard clipboard;
  x11::Foreground foreground;
  std::atomic<bool> no_modifiers{false};
  paste::Service service(paste::Desktop{clipboard, foreground, keys, no_modifiers, SystemClock::instance(),
                                        paste::ThreadSleeper::instance(), ::getpid()});
  double total = 0;
  for (auto _ : state) {
    const std::size_t before = window.lines().size();
    const auto t0 = Steady::now();
    if (auto r = service.paste(kFormatted, false); !r.ok()) {
      state.SkipWithError(r.error().chain().c_str());
      break;
    }
    const auto seen = next_change_ending_in(window, before, kFormatted);
    if (!seen) {
      state.SkipWithError("the paste never reached the window");
      break;
    }
    const double ms = ms_between(t0, *seen) - kFixedWaitMs;
    total += ms;
    state.SetIterationTime(ms / 1000);
    std::this_thread::sleep_for(400ms);  // the earlier clipboard comes back
  }
  if (state.iterations() > 0) paste_alone_ms = total / static_cast<double>(state.iterations());
  state.counters["fixed_waits_taken_off_ms"] = kFixedWaitMs;
  state.SetLabel("baseline: the paste step alone, call to text in the window");
}

// One program and desktop for every argument.
Rig& rig() {
  static Rig r(PELIMO_BIN, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  return r;
}

void BM_ReleaseToPaste(benchmark::State& state) {
  static const std::string started = rig().start();
  if (!started.empty()) {
    state.SkipWithError(started.c_str());
    return;
  }
  const auto delay_ms = state.range(0);
  json::Value script = json::Value::parse(R"({"on_flush":[
      {"type":"transcript","text":"he was not an ill disposed young man","final":true,"flushed":true},
      {"type":"summary","cost":1500,"balance":4250000,"turn":"bench","formatted":"He was not an ill disposed young man."}]})");
  script["delay_ms"] = delay_ms;
  rig().script_listen(script);

  double raw_total = 0, answer_total = 0, words_ready_total = 0, paste_stage_total = 0;
  for (auto _ : state) {
    const std::size_t inserted = count_of(rig().log(), "inserted ");
    const std::size_t sessions = rig().listen_sessions().size();
    if (auto e = rig().hold_and_speak_with_xtest(); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
    const std::size_t before = rig().window().lines().size();
    const auto released = rig().release_with_xtest();
    const auto seen = next_change_ending_in(rig().window(), before, kFormatted);
    if (!seen) {
      state.SkipWithError(("the dictation never reached the window; log:\n" + rig().log()).c_str());
      break;
    }
    json::Value all;
    eventually([&] { return (all = rig().listen_sessions()).size() > sessions; }, 5s);
    if (all.size() <= sessions || !all.back().contains("answer_ms")) {
      state.SkipWithError("the stand-in recorded no answered session");
      break;
    }
    const double raw = ms_between(released, *seen);
    const double answer = all.back()["answer_ms"].get<double>();
    raw_total += raw;
    answer_total += answer;
    state.SetIterationTime((raw - answer - kFixedWaitMs) / 1000);
    // The delivery ends (the busy flag clears) after its records; the earlier clipboard comes back.
    eventually([&] { return count_of(rig().log(), "inserted ") > inserted; }, 5s);
    const auto timing = last_timing(rig().log());
    words_ready_total += static_cast<double>(timing[0]);
    paste_stage_total += static_cast<double>(timing[2]);
    std::this_thread::sleep_for(400ms);
  }
  const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["raw_release_to_paste_ms"] = raw_total / n;
  state.counters["service_answer_ms"] = answer_total / n;
  state.counters["program_words_ready_ms"] = words_ready_total / n;
  state.counters["program_paste_step_ms"] = paste_stage_total / n;
  state.counters["fixed_waits_taken_off_ms"] = kFixedWaitMs;
  const double adjusted = (raw_total - answer_total) / n - kFixedWaitMs;
  if (paste_alone_ms > 0) {
    state.counters["paste_alone_ms"] = paste_alone_ms;
    state.counters["x_paste_alone"] = adjusted / paste_alone_ms;
  }
  state.SetLabel("release to text in the window, less the service's answer time and fixed waits");
}

BENCHMARK(BM_PasteStepAlone)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseToPaste)->Arg(0)->Arg(250)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
