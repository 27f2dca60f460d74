/*
 * Asks the X server about both extensions over a short-lived connection, and answers false as well
 * when no display opens.
 */
#include "platform/x11/extensions.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace pelimo::x11 {

bool input_extensions(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
  int opcode = 0;
  bool xinput2 = false;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base) == True) {
    int xi_major = 2, xi_minor = 0;
    // The call overwrites the wanted version with the one the server supports, so the major number
    // is compared only after it.
    xinput2 = XIQueryVersion(display, &xi_major, &xi_minor) == Success && xi_major >= 2;
  }
  XCloseDisplay(display);
  return xtest && xinput2;
}

}  // namespace pelimo::x11
