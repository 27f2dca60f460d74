#pragma once
// The note store as the rest of the program uses it: the notes folder inside
// the configuration folder, and load, save, commit and prune through the
// application handle.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "notes/folder.h"
#include "notes/note.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::app {
struct App;
}

namespace pelimo::notes {

// "<configuration folder>/notes", created (with its parents) on every call;
// a failure to create it is left for the caller's file operation to meet.
std::filesystem::path dir(app::App& app);

// The current Unix time in milliseconds; 0 for a clock before 1970.
std::uint64_t now_ms(const Clock& clock);

Result<Note> load(app::App& app, std::uint64_t id);
// Writes the note unchanged: no stamp, no upload.
Result<void> save(app::App& app, const Note& note);
// Stamps "updated", saves, and hands a copy to `push` when the save worked.
// The caller's note keeps the new stamp either way.
Result<void> commit(app::App& app, Note& note);
// Removes notes older than `days` (at least one) without the keep mark, and
// logs each removal.
void prune(app::App& app, std::uint32_t days);

// Whether notes are hosted on the service (the setting `hosting_active`).
bool hosting_on(app::App& app);

// What the hosting sync plugs in: uploading a committed note and deleting a
// hosted copy, both started in the background. They are called only while
// hosting is on; with no hooks installed nothing reaches the network.
struct HostingHooks {
  std::function<void(app::App&, Note)> push;
  std::function<void(app::App&, std::uint64_t id)> delete_hosted;
};
void install_hosting_hooks(HostingHooks hooks);

// Uploads a copy of the note in the background when hosting is on.
void push(app::App& app, Note note);
// Starts the deletion of the hosted copy when hosting is on; never waits.
void delete_hosted(app::App& app, std::uint64_t id);

}  // namespace pelimo::notes
