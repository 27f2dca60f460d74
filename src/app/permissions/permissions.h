#pragma once
// The microphone and Accessibility permissions as the onboarding and
// settings pages ask for them. Linux has no per-application permission for
// either: the microphone is always granted, and Accessibility (global keys
// and synthetic keystrokes) is granted when the desktop can deliver them,
// which the program's composition tells through a probe. There is no
// settings pane to send the user to, so opening one opens nothing.
#include <functional>

#include "app/commands.h"

namespace pelimo::permissions {

struct PermissionHooks {
  // Whether global keys and synthetic keystrokes can work (on X11: whether
  // the session's display offers XTest and XInput 2). Unbound: never.
  std::function<bool()> accessibility_granted;
};

// microphone_status, request_microphone, accessibility_status and
// open_accessibility; none of them fails.
void register_permission_commands(app::CommandRegistry& registry, PermissionHooks hooks = {});

}  // namespace pelimo::permissions
