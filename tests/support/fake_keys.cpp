/*
 * Turns a text script into XTest key events, and can release whatever keys the server still
 * reports as down. Each function opens its own display connection, which closes on every return
 * path.
 */
#include "fake_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace pelimo::testing {

std::string keys(const std::string& script) {
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return "no X display";
  std::istringstream in(script);
  for (std::string step, name; in >> step >> name;) {
    const KeyCode code = XKeysymToKeycode(dpy.get(), XStringToKeysym(name.c_str()));
    // A name that is no keysym, or one the keyboard lacks, ends up as keycode 0. Steps before it
    // have already been sent.
    if (code == 0) return "no key for " + name;
    const bool down = step == "keydown" || step == "key";
    const bool up = step == "keyup" || step == "key";
    if (!down && !up) return "unknown step " + step;
    // A pause between steps, as a person's fingers make, so that each step
    // is a separate event for whoever reads the keys.
    for (bool press : {true, false}) {
      // "key" passes both rounds, press then release; "keydown" skips the second and "keyup" the
      // first.
      if (press ? !down : !up) continue;
      XTestFakeKeyEvent(dpy.get(), code, press ? True : False, CurrentTime);
      XSync(dpy.get(), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
  }
  return "";
}

void release_held_keys() {
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return;
  char down[32];
  XQueryKeymap(dpy.get(), down);
  // Keycodes start at 8, and the map holds one bit per code: code 37 is bit 5 of byte 4.
  for (int code = 8; code < 256; ++code)
    if (down[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(dpy.get(), code, False, CurrentTime);
  XSync(dpy.get(), False);
}

}  // namespace pelimo::testing
