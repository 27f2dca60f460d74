#pragma once
// The note store's commands for the pages: notes_list, notes_get, notes_keep
// and notes_delete, all answered on the main thread.
#include <cstdint>

#include "app/commands.h"

namespace pelimo::notes {

void register_store_commands(app::CommandRegistry& registry);

// The command bodies, callable directly by tests.
app::Answer notes_list(app::App& app);
app::Answer notes_get(app::App& app, std::uint64_t id);
app::Answer notes_keep(app::App& app, std::uint64_t id, bool keep);
app::Answer notes_delete(app::App& app, std::uint64_t id);

}  // namespace pelimo::notes
