/*
 * Ties the folder functions to the application handle, supplying the notes folder, the clock and
 * the log. A commit stamps, saves and then passes the note to the hosting hooks, which are shared
 * by the whole process and guarded by one mutex.
 */
#include "notes/store.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "util/log.h"
#include "app/core/state.h"

namespace pelimo::notes {

namespace {

std::mutex hooks_mu;
HostingHooks& hooks() {
  static HostingHooks h;
  return h;
}

// Returns a copy, so a hook runs after the mutex is released and may itself install hooks without
// a deadlock.
HostingHooks current_hooks() {
  std::lock_guard lock(hooks_mu);
  return hooks();
}

}  // namespace

std::filesystem::path dir(app::App& app) {
  auto folder = app.config_dir / "notes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::uint64_t now_ms(const Clock& clock) {
  const std::int64_t ms = clock.unix_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<Note> load(app::App& app, std::uint64_t id) { return load_from(dir(app), id); }

Result<void> save(app::App& app, const Note& note) { return save_to(dir(app), note); }

Result<void> commit(app::App& app, Note& note) {
  // Stamped before the save so that the file and the pushed copy carry the same time.
  note.updated = now_ms(app.clock);
  if (auto saved = save(app, note); !saved) return saved;
  push(app, note);
  return ok();
}

void prune(app::App& app, std::uint32_t days) {
  prune_folder(dir(app), days, now_ms(app.clock),
               [days] { log::write(fmt::format("notes: removed a note older than {} days", days)); });
}

bool hosting_on(app::App& app) {
  auto* state = app.state_or_null();
  // Without application state hosting counts as off, so both hook callers do nothing.
  if (!state) return false;
  return state->settings.with([](const settings::Settings& s) { return s.hosting_active; });
}

void install_hosting_hooks(HostingHooks h) {
  std::lock_guard lock(hooks_mu);
  hooks() = std::move(h);
}

void push(app::App& app, Note note) {
  if (!hosting_on(app)) return;
  if (auto h = current_hooks(); h.push) h.push(app, std::move(note));
}

void delete_hosted(app::App& app, std::uint64_t id) {
  if (!hosting_on(app)) return;
  if (auto h = current_hooks(); h.delete_hosted) h.delete_hosted(app, id);
}

}  // namespace pelimo::notes
