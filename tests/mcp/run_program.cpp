/*
 * Runs a child program with its three standard streams redirected to files, polls until it ends or
 * the time is up, then reads the files back. Because the child writes to files and not to pipes,
 * it can't block on a full pipe while the parent only waits. The folder snapshot works on its own:
 * two maps taken before and after a run can be compared to see what the run changed on disk.
 */
#include "mcp/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"

namespace pelimo::testing {

namespace fs = std::filesystem;

namespace {

// The pointers borrow the strings' own buffers, so `v` must outlive the result and stay unchanged.
// The closing null is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const fs::path& cwd, const fs::path& stdin_file,
                       const fs::path& scratch, bool reader_gone, int timeout_seconds) {
  const fs::path out_file = scratch / "stdout", err_file = scratch / "stderr";
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  // Built before the fork, so that the child has nothing to allocate between fork and execve.
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(stdin_file.c_str(), O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed setup ends as status 126 and a failed execve as 127, so both reach the caller as
    // ordinary exits.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    int gone[2];
    // This replaces the file just put on descriptor 1, so `out` comes back empty and the program's
    // writes to standard output fail with SIGPIPE or EPIPE.
    if (reader_gone && ::pipe(gone) == 0) {
      ::close(gone[0]);
      ::dup2(gone[1], 1);
    }
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ProgramRun run;
  // With no child there is nothing to wait for; the defaults say not exited, status -1.
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    // The second wait blocks until the killed child is reaped. It leaves a signal status, so a
    // timeout shows as `exited` false.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.max_rss_kb = usage.ru_maxrss;
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.out = read_text(out_file);
  run.err = read_text(err_file);
  return run;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code forms don't throw: a missing `root` gives an empty map.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. An entry that is gone by now is
    // skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

}  // namespace pelimo::testing
