#pragma once
// Opens a share link's blob with tests/notes/open_share.py, an implementation
// independent of the program's; answers the plaintext or Python's complaint.
#include <cstdio>
#include <string>

namespace pelimo::testing {

inline std::string open_share(const std::string& script, const std::string& link, const std::string& blob) {
  const std::string command = script + " '" + link + "' '" + blob + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace pelimo::testing
