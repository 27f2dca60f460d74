#pragma once
// The model commands for the pages: local_download (on the async runtime,
// with "model-progress" events to the main window) and local_remove (on the
// main thread).
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"

namespace pelimo::local {

void register_commands(app::CommandRegistry& registry);

// The command bodies, callable directly by tests; `hub` is the model hub's origin.
boost::asio::awaitable<app::Answer> local_download(app::App& app, std::string id, std::string hub);
app::Answer local_remove(app::App& app, const std::string& id);

}  // namespace pelimo::local
