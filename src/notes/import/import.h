#pragma once
// Turning an audio or video file into a note: notes_import lets the user pick
// a recording, measures it, creates a note of kind "upload" and starts the
// import task, in which a reader thread decodes the file at the pace the
// session can upload it; notes_import_stop ends the reading early and keeps
// what was transcribed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "notes/session.h"
#include "platform/shell.h"
#include "util/json.h"

namespace pelimo::notes {

// What the import uses of the desktop; tests swap them.
struct ImportPorts {
  // The file picker: the picked item, or nothing when the user cancels.
  std::function<std::optional<platform::PickedFile>(const std::string& title, const platform::FileFilter& filter)>
      pick;
  Sleep sleep = backoff_sleep;
};
// The shell's picker and the real back-off.
ImportPorts real_import_ports(app::App& app);

// Why an import may not start now, or nothing.
std::optional<std::string> import_refusal();

// The file's name and the note's title for a picked path.
struct PickedName {
  std::string name;
  std::string title;
};
PickedName picked_name(const std::filesystem::path& path);

boost::asio::awaitable<app::Answer> notes_import(app::App& app, ImportPorts ports, json::Value template_);
app::Answer notes_import_stop();

void register_import_commands(app::CommandRegistry& registry);

}  // namespace pelimo::notes
