#pragma once
// Registering the MCP server with other AI applications: the launch line
// that starts it, the snippet for any application's MCP settings, and the
// entry in Claude Desktop's configuration file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::mcp {

// How another application starts the server: this executable with
// "--mcp --data <configuration folder>".
struct Launch {
  std::string command;
  std::vector<std::string> args;
};

// The launch line for this executable and `config_dir`; paths that are not
// UTF-8 have their bad bytes replaced by U+FFFD.
Result<Launch> launch(const std::filesystem::path& config_dir);

// "$HOME/.config", where desktop applications keep their settings.
std::filesystem::path app_data_base();
// Claude Desktop's "claude_desktop_config.json", or nothing when no path can be formed.
std::optional<std::filesystem::path> claude_config();

// {"mcpServers": {"pelimo": {"args": [...], "command": ...}}}, pretty-printed.
std::string snippet(const Launch& launch);

// {"claudeConnected", "claudeInstalled", "snippet"}.
app::Answer mcp_setup(const std::filesystem::path& config_dir);
// Adds or replaces the entry "pelimo" in Claude Desktop's configuration,
// after copying the file's text to "claude_desktop_config.json.bak".
app::Answer mcp_connect_claude(const std::filesystem::path& config_dir);

}  // namespace pelimo::mcp
