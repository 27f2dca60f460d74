// The server mode on its own, for the golden sessions: the same entry that
// the program's main calls when it is started with --mcp.
#include <string>
#include <vector>

#include "mcp/run.h"

int main(int argc, char** argv) {
  pelimo::mcp::run(std::vector<std::string>(argv, argv + argc));
  return 0;
}
