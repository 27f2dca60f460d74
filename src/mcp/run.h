#pragma once
// The MCP server mode of the executable: serves the stored meeting notes on
// standard input and output until input ends. Needs no window, state or log.
#include <string>
#include <vector>

namespace pelimo::mcp {

// `args` are the process arguments (the program path included); "--data DIR"
// names the data folder. Returns when standard input ends.
void run(const std::vector<std::string>& args);

}  // namespace pelimo::mcp
