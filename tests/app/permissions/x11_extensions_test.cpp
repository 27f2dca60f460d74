// On a real X server (Xvfb in the desktop test session) the session's display
// offers XTest and XInput 2, so Accessibility counts as granted.
#include <gtest/gtest.h>

#include "app/permissions/permissions.h"

namespace pelimo::testing {
namespace {

TEST(X11InputExtensionsOnDisplay, SessionDisplayIsGranted) {
  ASSERT_TRUE(permissions::x11_input_extensions(nullptr))
      << "the session's X display (DISPLAY) must be reachable and offer XTEST and XInputExtension 2";
}

}  // namespace
}  // namespace pelimo::testing
