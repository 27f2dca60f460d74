// The whole program at rest: the proportional set size of pelimo and every
// process below it (the web and network processes), and their CPU over 60 s,
// after a start at login (the pill alone) and with the main window open,
// against a bare GTK window with one WebKit view measured in the same run.
// The proportional size depends on what else maps the same libraries (other
// WebKit programs running at the time); `own_mb`, the pages the processes
// wrote themselves, does not, and compares across runs.
// The program runs signed in and onboarded against the stand-in service.
// Run: scripts/with-desktop.sh --virtual-display build/<dir>/bench/startup/pelimo_rest_bench
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "platform/secret/libsecret_keychain.h"
#include "process_tree.h"
#include "support/program_process.h"
#include "support/standin_process.h"
#include "x_clients.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto SETTLE = 20s;  // pages loaded, start-up requests answered
constexpr auto WINDOW = 60s;  // the span CPU is measured over

struct Measure {
  double pss_mb = 0;
  std::map<std::string, double> pss_mb_by_kind;  // "program", "web", "network", "other"
  double own_mb = 0;                             // private dirty pages, all processes
  double cpu_percent = 0;  // of one core
  int processes = 0;
};

std::string kind(pid_t pid, pid_t root) {
  if (pid == root) return "program";
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

Measure at_rest(pid_t root) {
  std::this_thread::sleep_for(SETTLE);
  std::map<pid_t, double> before;
  for (pid_t p : pelimo::bench::process_tree(root)) before[p] = pelimo::bench::cpu_seconds(p);
  std::this_thread::sleep_for(WINDOW);
  Measure m;
  double cpu = 0;
  for (pid_t p : pelimo::bench::process_tree(root)) {
    const auto was = before.find(p);
    cpu += pelimo::bench::cpu_seconds(p) - (was == before.end() ? 0.0 : was->second);
    const double mb = static_cast<double>(pelimo::bench::pss_kb(p)) / 1024.0;
    m.pss_mb += mb;
    m.pss_mb_by_kind[kind(p, root)] += mb;
    m.own_mb += static_cast<double>(pelimo::bench::private_dirty_kb(p)) / 1024.0;
    ++m.processes;
  }
  m.cpu_percent = 100.0 * cpu / std::chrono::duration<double>(WINDOW).count();
  return m;
}

bool wait_for_window(Display* d, pid_t pid, const char* role, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pelimo::xclients::find_client(d, pid, role) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void report(benchmark::State& state, const Measure& m) {
  state.counters["pss_mb"] = m.pss_mb;
  state.counters["own_mb"] = m.own_mb;
  state.counters["cpu_pct_core"] = m.cpu_percent;
  state.counters["processes"] = m.processes;
  for (const auto& [name, mb] : m.pss_mb_by_kind) state.counters["pss_mb_" + name] = mb;
  state.counters["load_1min"] = [] {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
  }();
}

struct Rig {
  Display* display = nullptr;
  std::unique_ptr<pelimo::testing::StandinProcess> standin;
  pelimo::platform::LibsecretKeychain keychain;

  bool open(benchmark::State& state) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      state.SkipWithError("no display: run inside scripts/with-desktop.sh");
      return false;
    }
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    return true;
  }
  ~Rig() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

void BM_BareWebView(benchmark::State& state) {
  Rig rig;
  if (!rig.open(state)) return;
  for (auto _ : state) {
    char tmpl[] = "/tmp/pelimo-rest-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    {
      auto run = pelimo::testing::ProgramProcess::start(BASELINE_WEBVIEW_BIN, home);
      if (!wait_for_window(rig.display, run.pid, "pill", 60s)) state.SkipWithError("the window never appeared");
      report(state, at_rest(run.pid));
    }
    fs::remove_all(home);
  }
}

// Pelimo signed in and onboarded; `at_login` starts it with --background,
// which shows the pill alone, else the main window opens too.
void run_pelimo(benchmark::State& state, bool at_login) {
  Rig rig;
  if (!rig.open(state)) return;
  rig.standin = pelimo::testing::StandinProcess::on_api_port(PELIMO_STANDIN);
  const auto session = rig.standin->post("/__control/sessions", {{"email", "rest@example.com"}});
  if (!session.is_object() || !session.contains("token") ||
      !rig.keychain.store("Pelimo", "session", session["token"].get<std::string>()).ok()) {
    state.SkipWithError("no session from the stand-in or no keychain");
    return;
  }
  for (auto _ : state) {
    char tmpl[] = "/tmp/pelimo-rest-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const fs::path config = home / ".config" / "app.pelimo.desktop";
    fs::create_directories(config);
    pelimo::settings::Settings s;
    s.onboarded = true;
    if (!pelimo::settings::Store(config).save_settings(s).ok()) state.SkipWithError("settings not saved");
    {
      auto run = pelimo::testing::ProgramProcess::start(
          PELIMO_BIN, home, at_login ? std::vector<std::string>{"--background"} : std::vector<std::string>{});
      if (!wait_for_window(rig.display, run.pid, "pill", 60s)) state.SkipWithError("the pill never appeared");
      if (!at_login && !wait_for_window(rig.display, run.pid, "main", 60s)) state.SkipWithError("main never appeared");
      const Measure m = at_rest(run.pid);
      if (at_login && pelimo::xclients::find_client(rig.display, run.pid, "main") != 0)
        state.SkipWithError("the main window opened at a start at login");
      report(state, m);
    }
    fs::remove_all(home);
  }
  (void)rig.keychain.erase("Pelimo", "session");
}

void BM_PelimoAtLogin(benchmark::State& state) { run_pelimo(state, true); }
void BM_PelimoMainOpen(benchmark::State& state) { run_pelimo(state, false); }

BENCHMARK(BM_BareWebView)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PelimoAtLogin)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PelimoMainOpen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
