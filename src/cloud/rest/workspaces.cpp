/*
 * Guards the workspace requests and switches the current workspace. `workspace_select` goes
 * through the same guard as `workspace_request` for its read check, and changes the stored and the
 * live value only after that check succeeds. The installed notes status is shared behind a mutex,
 * and `current_notes_status` is its reader.
 */
#include "cloud/rest/workspaces.h"

#include <mutex>

#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "cloud/rest/request.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

std::mutex notes_status_mu;
NotesStatus installed_notes_status;

// The slash in the prefix keeps out names such as "/workspacesX". The ".." test looks at the whole
// path, so "/workspaces/a..b" is refused too.
bool path_allowed(std::string_view path) {
  const bool under = path == "/workspaces" || path.starts_with("/workspaces/");
  return under && path.find("..") == std::string_view::npos && path.find('#') == std::string_view::npos &&
         path.find('\\') == std::string_view::npos;
}

}  // namespace

Result<void> check_workspace_request(std::string_view method, std::string_view path) {
  if (!path_allowed(path)) return Error(std::string(INVALID_WORKSPACE_REQUEST));
  if (method != "GET" && method != "POST" && method != "DELETE") return Error(std::string(INVALID_WORKSPACE_ACTION));
  return ok();
}

asio::awaitable<Result<json::Value>> workspace_request(HttpClient& client, std::string_view method, std::string path,
                                                       std::optional<json::Value> body) {
  if (auto allowed = check_workspace_request(method, path); !allowed) co_return allowed.error();
  co_return co_await api(client, method, std::move(path), std::move(body));
}

asio::awaitable<Result<void>> workspace_select(app::AppState& state, std::uint64_t id,
                                               const NotesStatus& notes_status) {
  // The guard lives in the coroutine's frame, so the flag stays held across the service call until
  // this function ends.
  auto busy = app::BusyGuard::try_take(state.busy);
  if (!busy) co_return Error(std::string(FINISH_RECORDING));
  if (notes_status && !notes_status().is_null()) co_return Error(std::string(STOP_MEETING));
  if (id != 0) {
    auto readable = co_await workspace_request(*state.client, "GET", "/workspaces/" + std::to_string(id) + "/state");
    if (!readable) co_return readable.error();
  }
  // The keychain is written first: if that fails, `WORKSPACE` keeps its old value and the program
  // does not run with a choice it could not store.
  if (auto stored = settings::set_key("workspace", std::to_string(id)); !stored) co_return stored.error();
  WORKSPACE.store(id);
  co_return ok();
}

void set_notes_status(NotesStatus status) {
  std::lock_guard lock(notes_status_mu);
  installed_notes_status = std::move(status);
}

json::Value current_notes_status() {
  // The function is copied under the lock and called after it is released, so a status function
  // that calls `set_notes_status` cannot deadlock on this mutex.
  NotesStatus status;
  {
    std::lock_guard lock(notes_status_mu);
    status = installed_notes_status;
  }
  return status ? status() : json::Value(nullptr);
}

}  // namespace pelimo::cloud
