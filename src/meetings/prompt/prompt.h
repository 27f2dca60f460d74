#pragma once
// The meeting prompt in the pill: showing and withdrawing it, and the
// answers of the front end (take, dismiss) with the accepted prompt that
// waits for the main window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "meetings/calendar/event.h"
#include "meetings/prompt/call_apps.h"
#include "util/clock.h"
#include "util/json.h"

namespace pelimo::app {
class CommandRegistry;
}

namespace pelimo::meetings {

// The prompt on screen (`meetings::SHOWING` holds at most one).
struct Prompt {
  std::optional<std::string> call;  // absent for a "starting" prompt
  std::optional<calendar::Event> event;
  Clock::SteadyTime shown;
  std::uint64_t id = 0;  // Unix milliseconds of showing; the front end names the prompt by it
};

// A copy of the prompt on screen, if any.
std::optional<Prompt> showing();

// Shows a prompt of `kind` ("detected" or "starting") in the pill, replacing
// any prompt on screen.
void show(app::App& app, std::string_view kind, const std::optional<Call>& call,
          const std::optional<calendar::Event>& event);

// Withdraws the prompt on screen and tells the pill; nothing when none is shown.
void hide(app::App& app);

// The bodies of the commands: take and dismiss act only on the prompt on
// screen with this id; pending answers an accepted prompt's {"event"} once.
void meeting_take(app::App& app, std::uint64_t id);
void meeting_dismiss(app::App& app, std::uint64_t id);
std::optional<json::Ordered> meeting_pending();

// meeting_pending, meeting_take and meeting_dismiss.
void register_commands(app::CommandRegistry& registry);

}  // namespace pelimo::meetings
