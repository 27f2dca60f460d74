#pragma once
// The process entry: the MCP mode, or the desktop program (single-instance
// guard, shell, setup routine, event loop). The executable's main() hands its
// arguments here with the wiring of the subsystems built into it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "main/setup.h"

namespace pelimo::app {

struct Wiring {
  // The MCP server; empty when this build has none.
  std::function<void(const std::vector<std::string>&)> run_mcp;
  // Prepares process-wide services before anything else (the keychain...).
  std::function<void()> prepare;
  // The receiver of the pages' commands; the shell refuses calls without one.
  std::function<std::unique_ptr<CommandSink>(App&)> make_sink;
  // Fills the setup hooks that other subsystems provide.
  std::function<void(SetupHooks&)> bind;
  // The notes retention of the housekeeping pass; may be empty.
  std::function<void(App&, std::uint32_t days)> prune_notes;
};

// Whether some argument is exactly "--mcp".
bool has_mcp_flag(const std::vector<std::string>& args);

// Run-event rule: only an exit request that carries a code ends the program;
// the shell's own requests (last window closed) are refused.
bool allow_exit(std::optional<int> code);

// Runs the program; returns the exit code.
int run_program(const std::vector<std::string>& args, const Wiring& wiring);

}  // namespace pelimo::app
