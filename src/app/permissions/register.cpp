#include <memory>

#include "app/permissions/permissions.h"

namespace pelimo::permissions {

void register_permission_commands(app::CommandRegistry& registry, PermissionHooks given) {
  if (!given.accessibility_granted) given.accessibility_granted = [] { return false; };
  auto hooks = std::make_shared<const PermissionHooks>(std::move(given));

  registry.on_main("microphone_status", [](app::App&, const json::Value&) -> app::Answer {
    return json::Ordered("granted");
  });
  // Nothing to ask: no prompt exists, and the microphone is granted already.
  registry.on_main("request_microphone", [](app::App&, const json::Value&) -> app::Answer {
    return json::Ordered();
  });
  registry.on_main("accessibility_status", [hooks](app::App&, const json::Value&) -> app::Answer {
    return json::Ordered(hooks->accessibility_granted());
  });
  // There is neither a trust prompt nor a settings pane to open; the pages
  // learn the state from accessibility_status.
  registry.on_main("open_accessibility", [](app::App&, const json::Value&) -> app::Answer {
    return json::Ordered();
  });
}

}  // namespace pelimo::permissions
