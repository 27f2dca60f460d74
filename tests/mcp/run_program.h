#pragma once
// Runs a program as a subprocess with a given environment, working folder
// and standard input file, and collects its output, bounded in time. With
// `reader_gone` its standard output is a pipe whose reading end is closed.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pelimo::testing {

struct ProgramRun {
  bool exited = false;  // ended by itself (not killed, not by a signal)
  int status = -1;      // its exit status when it did
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the most memory it held, in kB
};

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::filesystem::path& cwd,
                       const std::filesystem::path& stdin_file, const std::filesystem::path& scratch,
                       bool reader_gone = false, int timeout_seconds = 30);

// Every entry below `root` with its size and modification time, to tell
// whether anything was created, removed or written.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace pelimo::testing
