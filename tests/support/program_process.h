#pragma once
// The real executable as a child process under a HOME of the test's making,
// its standard error kept in a file; ended (TERM, then KILL) when dropped.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace pelimo::testing {

struct ProgramProcess {
  pid_t pid = -1;
  int status = -1;
  std::filesystem::path err_file;

  ProgramProcess() = default;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ProgramProcess(ProgramProcess&& o) noexcept : pid(o.pid), status(o.status), err_file(std::move(o.err_file)) {
    o.pid = -1;
  }

  // Starts `binary` with HOME set to `home` and the extra arguments; its
  // standard error goes to `err_file` when one is given.
  static ProgramProcess start(const std::string& binary, const std::filesystem::path& home,
                              std::vector<std::string> extra = {}, const std::filesystem::path& err_file = {}) {
    ProgramProcess p;
    p.err_file = err_file;
    p.pid = ::fork();
    if (p.pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      if (!err_file.empty()) {
        const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
      }
      std::vector<std::string> args = {binary};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    return p;
  }
  // True once the process has ended (status then holds its wait status).
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      if (::waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  bool running() { return ::waitpid(pid, &status, WNOHANG) == 0; }
  std::string err() const { return read_text(err_file); }
  ~ProgramProcess() {
    if (pid > 0 && running()) {
      ::kill(pid, SIGCONT);  // a test may have stopped it
      ::kill(pid, SIGTERM);
      if (!wait_exit(std::chrono::seconds(3))) ::kill(pid, SIGKILL), wait_exit(std::chrono::seconds(3));
    }
  }
};

}  // namespace pelimo::testing
