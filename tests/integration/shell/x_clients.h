#pragma once
// Finding a program's windows on a real display through the window manager's
// client list (shared by the program tests and the start-up benchmark).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace pelimo::xclients {

// A 32-bit list property of `w` (_NET_CLIENT_LIST, _NET_WM_PID...).
inline std::vector<unsigned long> list_property(Display* d, Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    out.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// The viewable client window of `pid` whose WM_WINDOW_ROLE is `role`, or 0.
// Install an X error handler that ignores errors first: windows may vanish.
inline Window find_client(Display* d, pid_t pid, const std::string& role) {
  for (unsigned long w : list_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pids = list_property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pids.empty() || static_cast<pid_t>(pids[0]) != pid) continue;
    XTextProperty tp;
    std::string got;
    if (XGetTextProperty(d, w, &tp, XInternAtom(d, "WM_WINDOW_ROLE", False)) && tp.value != nullptr) {
      got.assign(reinterpret_cast<char*>(tp.value), tp.nitems);
      XFree(tp.value);
    }
    XWindowAttributes a;
    if (got == role && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  return 0;
}

}  // namespace pelimo::xclients
