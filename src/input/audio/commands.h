#pragma once
// The command that lists the microphones for the settings page.
#include <boost/asio/awaitable.hpp>

#include "app/commands.h"

namespace pelimo::audio {

// "list_mics": the input devices' display names as a JSON array, enumerated on
// the blocking pool; any failure answers an empty array.
boost::asio::awaitable<app::Answer> list_mics_command(app::App& app, json::Value args);

void register_commands(app::CommandRegistry& registry);

}  // namespace pelimo::audio
