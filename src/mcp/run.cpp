#include "mcp/run.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "mcp/server.h"
#include "util/clock.h"

namespace pelimo::mcp {

void run(const std::vector<std::string>& args) {
  // A client that goes away must not kill the process; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  const char* home = std::getenv("HOME");
  serve(STDIN_FILENO, STDOUT_FILENO, notes_folder(args, home ? home : ""), SystemClock::instance());
}

}  // namespace pelimo::mcp
