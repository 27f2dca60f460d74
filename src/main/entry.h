#pragma once
// The process entry: the MCP mode, or the desktop program (single-instance
// guard, shell, the program's parts, setup routine, event loop).
#include <optional>
#include <string>
#include <vector>

#include "main/program.h"

namespace pelimo::app {

// Whether some argument is exactly "--mcp".
bool has_mcp_flag(const std::vector<std::string>& args);

// Run-event rule: only an exit request that carries a code ends the program;
// the shell's own requests (last window closed) are refused.
bool allow_exit(std::optional<int> code);

// Runs the program; returns the exit code. Only test builds pass seams.
int run_program(const std::vector<std::string>& args, const TestSeams& seams = {});

}  // namespace pelimo::app
