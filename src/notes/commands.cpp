/*
 * The note commands come in two layers: the registered handlers extract and check arguments, then
 * call plain functions that work on the store and answer JSON or an Error. Nothing is cached
 * between calls, so each one goes back to the files. Listing can also delete, since it prunes old
 * notes first unless hosting is on.
 */
#include "notes/commands.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/core/state.h"
#include "notes/store.h"

namespace pelimo::notes {

namespace {

// Before the state exists the default number of days applies, so listing works without it.
std::uint32_t notes_days(app::App& app) {
  auto* state = app.state_or_null();
  if (!state) return settings::Settings::defaults().notes_days;
  return state->settings.with([](const settings::Settings& s) { return s.notes_days; });
}

// Arguments arrive checked by the dispatcher; a bad one still fails cleanly.
template <class T>
Result<T> arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return json::as<T>(it == args.end() ? json::Value() : *it);
}

}  // namespace

app::Answer notes_list(app::App& app) {
  const std::uint32_t days = notes_days(app);
  // Pruning comes before reading, so a note removed here is already absent from the list.
  if (!hosting_on(app)) prune(app, days);
  auto list = json::Ordered::array();
  for (const auto& note : read_all(dir(app))) list.push_back(json::Ordered(note_summary(note)));
  return list;
}

app::Answer notes_get(app::App& app, std::uint64_t id) {
  auto note = load(app, id);
  if (!note) return note.error();
  return to_json(*note);
}

app::Answer notes_keep(app::App& app, std::uint64_t id, bool keep) {
  auto note = load(app, id);
  if (!note) return note.error();
  note->keep = keep;
  // commit rather than save, so the changed mark counts as an edit to the note; save is what
  // notes_sync uses to keep a hosted stamp.
  if (auto committed = commit(app, *note); !committed) return committed.error();
  return json::Ordered();
}

app::Answer notes_delete(app::App& app, std::uint64_t id) {
  const auto path = dir(app) / (std::to_string(id) + ".json");
  // The local file goes first: if unlink fails, the error returns before delete_hosted and the
  // hosted copy is left alone.
  if (::unlink(path.c_str()) != 0) return Error(std::generic_category().message(errno));
  delete_hosted(app, id);
  return json::Ordered();
}

void register_store_commands(app::CommandRegistry& registry) {
  registry.on_main("notes_list", [](app::App& app, const json::Value&) { return notes_list(app); });
  registry.on_main("notes_get", [](app::App& app, const json::Value& args) -> app::Answer {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return id.error();
    return notes_get(app, *id);
  });
  registry.on_main("notes_keep", [](app::App& app, const json::Value& args) -> app::Answer {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return id.error();
    auto keep = arg<bool>(args, "keep");
    if (!keep) return keep.error();
    return notes_keep(app, *id, *keep);
  });
  registry.on_main("notes_delete", [](app::App& app, const json::Value& args) -> app::Answer {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return id.error();
    return notes_delete(app, *id);
  });
}

}  // namespace pelimo::notes
