/*
 * Fills one dispatcher in a fixed order: general commands, permission commands, then the
 * subsystems in vector order.
 */
#include "app/dispatch/wiring.h"

#include "app/general/general.h"

namespace pelimo::app {

std::unique_ptr<Dispatcher> build_dispatcher(App& app, CoreCommandHooks hooks,
                                             const std::vector<Registration>& subsystems) {
  auto dispatcher = std::make_unique<Dispatcher>(app);
  register_general_commands(*dispatcher, std::move(hooks.general));
  permissions::register_permission_commands(*dispatcher, std::move(hooks.permissions));
  // An empty std::function is skipped, because calling one throws std::bad_function_call.
  for (const auto& registration : subsystems)
    if (registration) registration(*dispatcher);
  return dispatcher;
}

}  // namespace pelimo::app
