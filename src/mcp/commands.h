#pragma once
// The settings page's commands for AI applications: mcp_setup and
// mcp_connect_claude, both answered on the main thread.
#include "app/commands.h"

namespace pelimo::mcp {

void register_commands(app::CommandRegistry& registry);

}  // namespace pelimo::mcp
