// Start-up of the program against a bare GTK window started the same way:
// the time from process start until its pill window is mapped, and the
// resident memory of the whole process tree (the web processes included)
// once it has sat idle. Run inside scripts/with-desktop.sh (a window manager
// must keep _NET_CLIENT_LIST).
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "x_clients.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pill_mapped(Display* d, pid_t pid) { return pelimo::xclients::find_client(d, pid, "pill") != 0; }

void run_program(benchmark::State& state, const char* binary) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    state.SkipWithError("no display: run inside scripts/with-desktop.sh");
    return;
  }
  // Windows of ended runs vanish while we look at them.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  double rss_total = 0;
  for (auto _ : state) {
    char tmpl[] = "/tmp/pelimo-bench-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::execl(binary, binary, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < 60s) {
      shown = pill_mapped(d, pid);
      if (!shown) std::this_thread::sleep_for(2ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (!shown) state.SkipWithError("the pill never appeared");
    std::this_thread::sleep_for(3s);  // settle into idle
    rss_total += static_cast<double>(pelimo::bench::tree_rss_kb(pid));
    ::kill(pid, SIGTERM);
    int st;
    for (int i = 0; i < 300 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    fs::remove_all(home);
  }
  state.counters["idle_rss_kb"] = benchmark::Counter(rss_total, benchmark::Counter::kAvgIterations);
  XCloseDisplay(d);
}

void BM_BaselineWindow(benchmark::State& state) { run_program(state, BASELINE_BIN); }
void BM_PelimoToVisiblePill(benchmark::State& state) { run_program(state, PELIMO_BIN); }

BENCHMARK(BM_BaselineWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PelimoToVisiblePill)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
