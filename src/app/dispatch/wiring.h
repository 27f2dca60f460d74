#pragma once
// Builds the one dispatcher that main hands to the shell's bridge: the
// application core's commands with the hooks main binds, and the
// registrations of the other subsystems.
#include <functional>
#include <memory>
#include <vector>

#include "app/dispatch/dispatcher.h"
#include "app/general/hooks.h"
#include "app/permissions/permissions.h"

namespace pelimo::app {

// One subsystem's registration, e.g. `pelimo::input::register_commands`.
using Registration = std::function<void(CommandRegistry&)>;

struct CoreCommandHooks {
  GeneralHooks general;
  permissions::PermissionHooks permissions;
};

// A command that nobody registers answers "This part of Pelimo isn't
// available yet."; a registration that names no command, or one on the wrong
// thread, or a name registered twice throws std::logic_error here, at start-up.
std::unique_ptr<Dispatcher> build_dispatcher(App& app, CoreCommandHooks hooks,
                                             const std::vector<Registration>& subsystems);

}  // namespace pelimo::app
