#pragma once
// Company workspaces: the guarded pass-through of the workspace panel's
// requests, and switching the workspace the program works for.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {
struct AppState;
}

namespace pelimo::cloud {

inline constexpr std::string_view INVALID_WORKSPACE_REQUEST = "Invalid workspace request";
inline constexpr std::string_view INVALID_WORKSPACE_ACTION = "Invalid workspace action";
inline constexpr std::string_view FINISH_RECORDING = "Finish your recording before switching workspaces.";
inline constexpr std::string_view STOP_MEETING = "Stop your meeting before switching workspaces.";

// The guard alone: the path under "/workspaces" without "..", "#" or "\",
// the method "GET", "POST" or "DELETE". The path's sentence comes first.
Result<void> check_workspace_request(std::string_view method, std::string_view path);

// The guard, then one `cloud::request`; answers the service's JSON.
boost::asio::awaitable<Result<json::Value>> workspace_request(HttpClient& client, std::string_view method,
                                                              std::string path,
                                                              std::optional<json::Value> body = std::nullopt);

// What the notes store is recording: null when nothing runs.
using NotesStatus = std::function<json::Value()>;

// Switches to workspace `id` (0 for the personal account) while holding the
// busy flag: refuses while busy or while notes record, confirms with the
// service that the workspace can be read, stores the choice in the keychain
// and sets `cloud::WORKSPACE`.
boost::asio::awaitable<Result<void>> workspace_select(app::AppState& state, std::uint64_t id,
                                                      const NotesStatus& notes_status);

// The notes store's status as the `workspace_select` command sees it. The
// notes subsystem installs it when it starts; until then nothing records.
void set_notes_status(NotesStatus status);
json::Value current_notes_status();

}  // namespace pelimo::cloud
