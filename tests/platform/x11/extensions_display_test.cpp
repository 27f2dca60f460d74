// On a real X server (Xvfb in the desktop test session) the session's display
// offers XTest and XInput 2, so global keys can work.
#include <gtest/gtest.h>

#include "platform/x11/extensions.h"

namespace pelimo::x11 {
namespace {

TEST(X11InputExtensionsOnDisplay, SessionDisplayIsGranted) {
  ASSERT_TRUE(input_extensions(nullptr))
      << "the session's X display (DISPLAY) must be reachable and offer XTEST and XInputExtension 2";
}

}  // namespace
}  // namespace pelimo::x11
