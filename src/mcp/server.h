#pragma once
// The MCP server: JSON-RPC 2.0, one message per line on standard input, one
// compact answer per line on standard output.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/json.h"

namespace pelimo::mcp {

// The notes folder: "<DIR>/notes" after the first "--data DIR", else the
// configuration folder's "notes" under `home`.
std::filesystem::path notes_folder(const std::vector<std::string>& args, const std::string& home);

// The answer to one parsed message, or nothing for a notification or a
// message that is not an object.
std::optional<json::Value> handle(const json::Value& message, const std::filesystem::path& folder,
                                  const Clock& clock);

// Serves `in_fd` until it ends, a read fails or a line is not UTF-8, writing
// each answer to `out_fd` as it is made. Write failures are ignored.
void serve(int in_fd, int out_fd, const std::filesystem::path& folder, const Clock& clock);

}  // namespace pelimo::mcp
