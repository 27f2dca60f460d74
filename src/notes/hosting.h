#pragma once
// Hosting on the service: the status the program remembers in
// `hosting_active`, the upload of every committed note and the deletion of
// hosted copies while hosting is on, and the sync that brings this device
// and the service's copies into step.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "notes/note.h"
#include "util/json.h"

namespace pelimo::notes {

// Sets `hosting_active` to whether the status says "active" and saves the
// settings when the value changed.
void remember_hosting(app::App& app, const json::Value& status);

// The body of a hosted copy's upload: {"meeting": the note, "updatedAt": its stamp}.
json::Value upload_body(const Note& note);

// Installs the store's hooks: a commit uploads the note and a deletion
// deletes the hosted copy, each as a detached task on the runtime.
void install_hosting();

boost::asio::awaitable<app::Answer> hosting_status(app::App& app);
boost::asio::awaitable<app::Answer> hosting_action(app::App& app, std::string action);
// The number of notes downloaded or removed here.
boost::asio::awaitable<app::Answer> notes_sync(app::App& app);

void register_hosting_commands(app::CommandRegistry& registry);

}  // namespace pelimo::notes
