#pragma once
// The microphone and Accessibility permissions as the onboarding and
// settings pages ask for them. Linux has no per-application permission for
// either: the microphone is always granted, and Accessibility (global keys
// and synthetic keystrokes) is granted when the X display offers the XTest
// and XInput 2 extensions. There is no settings pane to send the user to,
// so opening one opens nothing.
#include <functional>

#include "app/commands.h"

namespace pelimo::permissions {

// Whether the X display named `display_name` (nullptr: the session's
// display) can be reached and offers XTest and XInput 2.0 or later.
bool x11_input_extensions(const char* display_name);

struct PermissionHooks {
  // Whether global keys and synthetic keystrokes can work. Unbound: the
  // session's X display is asked with x11_input_extensions.
  std::function<bool()> accessibility_granted;
};

// microphone_status, request_microphone, accessibility_status and
// open_accessibility; none of them fails.
void register_permission_commands(app::CommandRegistry& registry, PermissionHooks hooks = {});

}  // namespace pelimo::permissions
