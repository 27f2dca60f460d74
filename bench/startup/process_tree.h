#pragma once
// A process and all its descendants, read from /proc: their ids, resident
// and proportional memory, and CPU time (shared by the start-up and rest
// benchmarks).
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace pelimo::bench {

// `root` and every process below it, however deep.
inline std::set<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

// The value in kilobytes of the line `key` ("VmRSS:", "Pss:") of a /proc file, or 0.
inline long proc_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string word;
  while (in >> word) {
    if (word == key) {
      long kb = 0;
      in >> kb;
      return kb;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

inline long tree_rss_kb(pid_t root) {
  long total = 0;
  for (pid_t p : process_tree(root)) total += proc_kb("/proc/" + std::to_string(p) + "/status", "VmRSS:");
  return total;
}

// Proportional set size: each shared page counted once across all processes.
inline long pss_kb(pid_t pid) { return proc_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:"); }

// The pages the process itself wrote and no other process shares (its heaps,
// stacks, relocated library data). Unlike the proportional size it does not
// move with whatever else on the machine maps the same libraries.
inline long private_dirty_kb(pid_t pid) {
  return proc_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Private_Dirty:");
}

// User plus system CPU time of one process in seconds, or 0 once it is gone.
inline double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace pelimo::bench
