#pragma once
// The calendar's commands, handed to the dispatcher, and the opening of links.
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {
class CommandRegistry;
}
namespace pelimo::platform {
class Shell;
}

namespace pelimo::calendar {

// calendar_status, calendar_upcoming, calendar_connect,
// calendar_connect_icloud, calendar_disconnect and calendar_open.
void register_commands(app::CommandRegistry& registry);

// {"google": S, "microsoft": S, "icloud": S}, S = {"available", "connected", "email"}.
json::Value status();

// Forgets a provider's cached token and credentials; "Unknown calendar." for
// a name other than "google", "microsoft" and "icloud".
Result<void> calendar_disconnect(const std::string& provider);

// Opens a meeting link or the app-specific password help page through the
// shell's opener; refuses every other address.
Result<void> calendar_open(platform::Shell& shell, const std::string& address);

}  // namespace pelimo::calendar
