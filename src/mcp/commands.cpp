/*
 * Binds the two command names to their functions, passing on the app's configuration folder and
 * ignoring the JSON argument.
 */
#include "mcp/commands.h"

#include "app/app.h"
#include "mcp/claude.h"

namespace pelimo::mcp {

void register_commands(app::CommandRegistry& registry) {
  registry.on_main("mcp_setup", [](app::App& app, const json::Value&) { return mcp_setup(app.config_dir); });
  registry.on_main("mcp_connect_claude",
                   [](app::App& app, const json::Value&) { return mcp_connect_claude(app.config_dir); });
}

}  // namespace pelimo::mcp
