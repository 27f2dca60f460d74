// Release-to-paste latency of a dictation through the whole program on a real
// desktop, against the paste step alone, both measured in this run.
//
// BM_PasteStepAlone (the baseline): this process pastes the sentence into the
// GTK test window with the program's own paste service and key thread
// (clipboard, Control+V through XTest); timed from the call to the window's
// change.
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
#include <variant>

#include "dictation_rig.h"
#include "input/keys/engine.h"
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

// One paste into the window: milliseconds from the call to the change, or why not.
std::variant<double, std::string> paste_once(paste::Service& service, const TestWindow& window) {
  const std::size_t before = window.lines().size();
  const auto t0 = Steady::now();
  if (auto r = service.paste(kFormatted, false); !r.ok()) return r.error().chain();
  const auto seen = next_change_ending_in(window, before, kFormatted);
  if (!seen) return std::string("the paste never reached the window");
  std::this_thread::sleep_for(400ms);  // the earlier clipboard comes back
  return ms_between(t0, *seen);
}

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
  // The key thread runs as in the program (it keeps the key map the paste
  // keys are looked up in), with no shortcut bound, so nothing is grabbed.
  x11::Input keys;
  hotkey::Engine engine(SystemClock::instance());
  hotkey::Bindings unbound;
  for (auto* k : {&unbound.dictate, &unbound.hands_free, &unbound.command, &unbound.paste_last, &unbound.copy_last,
                  &unbound.cancel})
    k->clear();
  engine.start(hotkey::HotkeySender{}, unbound, keys);
  keys.run(engine);
  if (!eventually([&] { return keys.listening(); }, 10s)) {
    state.SkipWithError("the key thread never listened");
    return;
  }
  x11::Clipboard clipboard;
  x11::Foreground foreground;
  paste::Service service(paste::Desktop{clipboard, foreground, keys, engine.mods_held_flag(), SystemClock::instance(),
                                        paste::ThreadSleeper::instance(), ::getpid()});
  (void)paste_once(service, window);  // warm: connections open, the clipboard owned, as in a running program
  double total = 0;
  for (auto _ : state) {
    auto ms = paste_once(service, window);
    if (auto* why = std::get_if<std::string>(&ms)) {
      state.SkipWithError(why->c_str());
      break;
    }
    const double taken = std::get<double>(ms) - kFixedWaitMs;
    total += taken;
    state.SetIterationTime(taken / 1000);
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

void script_answer(std::int64_t delay_ms) {
  json::Value script = json::Value::parse(R"({"on_flush":[
      {"type":"transcript","text":"he was not an ill disposed young man","final":true,"flushed":true},
      {"type":"summary","cost":1500,"balance":4250000,"turn":"bench","formatted":"He was not an ill disposed young man."}]})");
  script["delay_ms"] = delay_ms;
  rig().script_listen(script);
}

struct Sample {
  double raw_ms = 0;        // release to the window's change
  double answer_ms = 0;     // the stand-in's time answering the flush
  long words_ready_ms = 0;  // the program's "timing:" line
  long paste_step_ms = 0;
};

// One whole dictation, or why it failed.
std::variant<Sample, std::string> dictate_once() {
  const std::size_t inserted = count_of(rig().log(), "inserted ");
  const std::size_t sessions = rig().listen_sessions().size();
  if (auto e = rig().hold_and_speak_with_xtest(); !e.empty()) return e;
  const std::size_t before = rig().window().lines().size();
  const auto released = rig().release_with_xtest();
  const auto seen = next_change_ending_in(rig().window(), before, kFormatted);
  if (!seen) return "the dictation never reached the window; log:\n" + rig().log();
  json::Value all;
  eventually([&] { return (all = rig().listen_sessions()).size() > sessions; }, 5s);
  if (all.size() <= sessions || !all.back().contains("answer_ms")) return std::string("the stand-in recorded no answered session");
  // The delivery ends (the busy flag clears) after its records; the earlier clipboard comes back.
  eventually([&] { return count_of(rig().log(), "inserted ") > inserted; }, 5s);
  std::this_thread::sleep_for(400ms);
  const auto timing = last_timing(rig().log());
  return Sample{ms_between(released, *seen), all.back()["answer_ms"].get<double>(), timing[0], timing[2]};
}

// The program started, signed in and warmed by one dictation.
std::string ready() {
  std::string e = rig().start();
  if (!e.empty()) return e;
  script_answer(0);
  auto warm = dictate_once();
  if (auto* why = std::get_if<std::string>(&warm)) return *why;
  return "";
}

void BM_ReleaseToPaste(benchmark::State& state) {
  static const std::string started = ready();
  if (!started.empty()) {
    state.SkipWithError(started.c_str());
    return;
  }
  script_answer(state.range(0));
  Sample sum;
  for (auto _ : state) {
    auto got = dictate_once();
    if (auto* why = std::get_if<std::string>(&got)) {
      state.SkipWithError(why->c_str());
      break;
    }
    const Sample& s = std::get<Sample>(got);
    sum.raw_ms += s.raw_ms;
    sum.answer_ms += s.answer_ms;
    sum.words_ready_ms += s.words_ready_ms;
    sum.paste_step_ms += s.paste_step_ms;
    state.SetIterationTime((s.raw_ms - s.answer_ms - kFixedWaitMs) / 1000);
  }
  const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["raw_release_to_paste_ms"] = sum.raw_ms / n;
  state.counters["service_answer_ms"] = sum.answer_ms / n;
  state.counters["program_words_ready_ms"] = static_cast<double>(sum.words_ready_ms) / n;
  state.counters["program_paste_step_ms"] = static_cast<double>(sum.paste_step_ms) / n;
  state.counters["fixed_waits_taken_off_ms"] = kFixedWaitMs;
  const double adjusted = (sum.raw_ms - sum.answer_ms) / n - kFixedWaitMs;
  if (paste_alone_ms > 0) {
    state.counters["paste_alone_ms"] = paste_alone_ms;
    state.counters["x_paste_alone"] = adjusted / paste_alone_ms;
  }
  state.SetLabel("release to text in the window, less the service's answer time and fixed waits");
}

BENCHMARK(BM_PasteStepAlone)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseToPaste)->Arg(0)->Arg(250)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
