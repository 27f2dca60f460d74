#pragma once
// What the tests on a real desktop share: bounded waits, command lines of
// the test's own making, child processes, and the GTK test window
// (tests/integration/keys/test_window.c) as a child process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_part.h"
#include "support/files.h"

extern char** environ;

namespace pelimo::testing {

// Polls `ok` every `step` until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(step);
  }
  return ok();
}

// Runs a command line of the test's own making, bounded to 10 s; answers its output.
inline std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("timeout 10 " + command).c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  int status;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, WNOHANG);
}

// Starts `args` with this process's environment, `env_set` ("NAME=value")
// replacing or adding entries; answers 0 when it could not start.
inline pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env_set = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& s : env_set)
      if (entry.substr(0, entry.find('=') + 1) == s.substr(0, s.find('=') + 1)) replaced = true;
    if (!replaced) env_copy.push_back(entry);
  }
  env_copy.insert(env_copy.end(), env_set.begin(), env_set.end());
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
  return pid;
}

// The GTK window with one entry, which writes one line per key press
// ("key <name> <ctrl><shift><alt>") and per change of the entry ("text
// <content>") to its log file, and "ready" once shown. A WM_CLASS class, when
// given, lets it pose as another kind of program (a terminal).
class TestWindow {
 public:
  explicit TestWindow(const std::string& binary, const std::string& wm_class = "") {
    log_ = std::filesystem::temp_directory_path() /
           ("pelimo-window-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
    std::filesystem::remove(log_);
    std::vector<std::string> args = {binary, log_.string()};
    if (!wm_class.empty()) args.push_back(wm_class);
    // The window needs no accessibility bus, which would only slow its start.
    pid_ = spawn(std::move(args), {"NO_AT_BRIDGE=1"});
  }
  ~TestWindow() {
    kill_and_reap(pid_);
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> lines() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool has_line(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  // The entry's text after its last change.
  std::string text() const {
    std::string t;
    for (const auto& l : lines())
      if (l.rfind("text ", 0) == 0) t = l.substr(5);
    return t;
  }
  bool in_front() const {
    const std::string front = sh("xdotool getactivewindow getwindowpid 2>/dev/null");
    return !front.empty() && std::atoi(front.c_str()) == pid_;
  }
  // Waits for the window, then activates it until the window manager has it
  // in front; answers why not ("" when it is).
  std::string bring_to_front() const {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return "the test window did not start";
    if (!eventually([&] { return has_line("ready"); }, 10s, 20ms)) return "the test window never became ready";
    const bool front = eventually(
        [&] {
          if (in_front()) return true;
          sh("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " windowactivate 2>/dev/null");
          return false;
        },
        10s, 50ms);
    return front ? "" : "the test window never came to the front";
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path log_;
  pid_t pid_ = 0;
};

}  // namespace pelimo::testing
