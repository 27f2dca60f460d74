/*
 * Notes reach the service by two paths: hooks that start a detached request for a single note, and
 * notes_sync, which compares stamps over the whole folder. Status requests pass through
 * hosting_call, which updates the remembered hosting_active flag before the caller sees the
 * answer. notes_sync goes through the service's list first, taking each matched note out of the
 * local map, so that what remains is what the service did not list. Detached requests only log
 * their failures, while the commands return theirs to the page.
 */
#include "notes/hosting.h"

#include <unistd.h>

#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app.h"
#include "app/core/state.h"
#include "cloud/rest/request.h"
#include "notes/args.h"
#include "notes/folder.h"
#include "notes/store.h"
#include "platform/shell.h"
#include "util/log.h"

namespace pelimo::notes {

namespace asio = boost::asio;

namespace {

// Null until the state exists; the hooks then do nothing and the commands answer UNREACHABLE.
std::shared_ptr<cloud::HttpClient> shared_client(app::App& app) {
  auto* state = app.state_or_null();
  return state ? state->client : nullptr;
}

std::string meeting_path(std::uint64_t id) { return "/v1/meetings/" + std::to_string(id); }

// Any other shape of answer counts as not active, and get_ref is reached only for a string.
bool says_active(const json::Value& status) {
  if (!status.is_object()) return false;
  auto it = status.find("status");
  return it != status.end() && it->is_string() && it->get_ref<const std::string&>() == "active";
}

bool says_ended(const json::Value& status) {
  if (!status.is_object()) return false;
  auto it = status.find("status");
  return it != status.end() && it->is_string() && it->get_ref<const std::string&>() == "ended";
}

// The item must be an object. A missing key, a negative number, a fraction or a string gives
// nothing; a signed 7 is accepted as 7.
std::optional<std::uint64_t> whole_number(const json::Value& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

json::Ordered ordered(const json::Value& v) { return json::Ordered::parse(json::compact(v)); }

// Client and note are taken by value because the task is detached: the coroutine must own them
// after the hook that started it has returned.
asio::awaitable<void> upload(std::shared_ptr<cloud::HttpClient> client, Note note) {
  json::Value body = upload_body(note);
  auto sent = co_await cloud::api(*client, "PUT", meeting_path(note.id), std::move(body));
  if (!sent) log::write("hosting: couldn't upload a meeting (the next sync retries): " + sent.error().sentence());
}

asio::awaitable<void> delete_copy(std::shared_ptr<cloud::HttpClient> client, std::uint64_t id) {
  auto deleted = co_await cloud::api(*client, "DELETE", meeting_path(id));
  if (!deleted) log::write("hosting: couldn't remove a meeting: " + deleted.error().sentence());
}

// A local note goes up when it holds anything: lines or written notes.
bool worth_uploading(const Note& note) { return !note.lines.empty() || !note.notes.empty(); }

// One request whose answer is a hosting status, remembered before it is answered.
asio::awaitable<Result<json::Value>> hosting_call(app::App& app, std::string_view method, std::string path,
                                                  std::optional<json::Value> body) {
  auto client = shared_client(app);
  if (!client) co_return Error(std::string(cloud::UNREACHABLE));
  auto status = co_await cloud::api(*client, method, std::move(path), std::move(body));
  if (status) remember_hosting(app, *status);
  co_return status;
}

}  // namespace

void remember_hosting(app::App& app, const json::Value& status) {
  auto* state = app.state_or_null();
  if (!state) return;
  // Everything but "active" is stored as false, "ended" included, although notes_sync still
  // downloads in that state.
  const bool active = says_active(status);
  state->settings.with([&](settings::Settings& s) {
    // An unchanged status stops here, so repeated status requests do not rewrite the settings
    // file.
    if (s.hosting_active == active) return;
    s.hosting_active = active;
    // A failed save leaves the new value in force until the program ends.
    (void)state->store.save_settings(s);
  });
}

json::Value upload_body(const Note& note) {
  return {{"meeting", json::Value::parse(json::compact(to_json(note)))}, {"updatedAt", note.updated}};
}

void install_hosting() {
  HostingHooks hooks;
  hooks.push = [](app::App& app, Note note) {
    auto client = shared_client(app);
    if (client) asio::co_spawn(app.runtime, upload(std::move(client), std::move(note)), asio::detached);
  };
  hooks.delete_hosted = [](app::App& app, std::uint64_t id) {
    auto client = shared_client(app);
    if (client) asio::co_spawn(app.runtime, delete_copy(std::move(client), id), asio::detached);
  };
  install_hosting_hooks(std::move(hooks));
}

asio::awaitable<app::Answer> hosting_status(app::App& app) {
  auto status = co_await hosting_call(app, "GET", "/v1/hosting", std::nullopt);
  if (!status) co_return status.error();
  co_return ordered(*status);
}

asio::awaitable<app::Answer> hosting_action(app::App& app, std::string action) {
  // The action becomes part of the request path, so only these three words get that far.
  if (action != "start" && action != "cancel" && action != "resume") co_return Error("Unknown hosting action.");
  auto status = co_await hosting_call(app, "POST", "/v1/hosting/" + action, json::Value::object());
  if (!status) co_return status.error();
  co_return ordered(*status);
}

asio::awaitable<app::Answer> notes_sync(app::App& app) {
  auto client = shared_client(app);
  if (!client) co_return Error(std::string(cloud::UNREACHABLE));
  auto status = co_await hosting_call(app, "GET", "/v1/hosting", std::nullopt);
  if (!status) co_return status.error();
  const bool active = says_active(*status);
  // While active, notes travel both ways; once ended, downloads and deletions still arrive but
  // nothing is pushed. Any other status answers 0 without touching a note.
  if (!active && !says_ended(*status)) co_return json::Ordered(0u);

  auto list = co_await cloud::api(*client, "GET", "/v1/meetings");
  if (!list) co_return list.error();

  const auto folder = dir(app);
  std::map<std::uint64_t, Note> local;
  // Keyed by the id inside the note, not the file name; if two files hold the same id, the later
  // one in read_all's order wins.
  for (auto& note : read_all(folder)) local.insert_or_assign(note.id, std::move(note));

  std::uint32_t count = 0;
  // A list of the wrong shape counts as empty, so while active the local notes with content are
  // all pushed below.
  const json::Value* items = nullptr;
  if (list->is_object())
    if (auto it = list->find("meetings"); it != list->end() && it->is_array()) items = &*it;
  for (const json::Value& item : items ? *items : json::Value::array()) {
    if (!item.is_object()) continue;
    const auto id = whole_number(item, "id");
    const auto hosted_at = whole_number(item, "updatedAt");
    if (!id || !hosted_at) continue;
    std::optional<Note> mine;
    if (auto it = local.find(*id); it != local.end()) {
      mine = std::move(it->second);
      local.erase(it);
    }
    if (auto deleted = item.find("deleted"); deleted != item.end() && *deleted == true) {
      // A tie goes to the deletion: with a hosted stamp of 500, a local note at 500 is removed and
      // one edited at 501 stays.
      if (mine && *hosted_at >= mine->updated) {
        (void)::unlink((folder / (std::to_string(*id) + ".json")).c_str());
        ++count;
      }
      continue;
    }
    // The local edit is newer. It is sent while hosting is active; otherwise both copies stay as
    // they are.
    if (mine && *hosted_at < mine->updated) {
      if (active) push(app, std::move(*mine));
      continue;
    }
    if (mine && *hosted_at == mine->updated) continue;

    auto hosted = co_await cloud::api(*client, "GET", meeting_path(*id));
    // One failed download ends the sync with its error. Notes saved earlier in the loop stay on
    // the disk, but the leftover uploads and the event below are not reached.
    if (!hosted) co_return hosted.error();
    if (!hosted->is_object() || !hosted->contains("meeting")) continue;
    auto note = read_note((*hosted)["meeting"]);
    // save_to names the file by the note's own id, so a mismatched answer could otherwise
    // overwrite a different note.
    if (!note || note->id != *id) continue;
    // Saved, not committed: it keeps the hosted stamp and is not sent back.
    if (auto saved = save(app, *note); !saved) co_return saved.error();
    ++count;
  }
  // These ids were not in the service's list, not even as deleted, so they are new to it.
  if (active)
    for (auto& [id, note] : local)
      if (worth_uploading(note)) push(app, std::move(note));

  // Pushes do not count: the event tells the page only of notes that were downloaded or removed
  // here.
  if (count > 0) app.shell.emit("main", "notes-synced", json::Ordered(count));
  co_return json::Ordered(count);
}

void register_hosting_commands(app::CommandRegistry& registry) {
  registry.on_runtime("hosting_status",
                      [](app::App& app, json::Value) -> asio::awaitable<app::Answer> { return hosting_status(app); });
  // This handler is not a coroutine itself but returns one, so an argument error has to be wrapped
  // by failed, and the action is moved into hosting_action's own parameter to outlive this call.
  registry.on_runtime("hosting_action", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto action = arg<std::string>(args, "action");
    if (!action) return failed(action.error());
    return hosting_action(app, std::move(*action));
  });
  registry.on_runtime("notes_sync",
                      [](app::App& app, json::Value) -> asio::awaitable<app::Answer> { return notes_sync(app); });
}

}  // namespace pelimo::notes
