#include "platform/x11/connection.h"

#include <map>
#include <mutex>

// From Xlib's internal header, which cannot be included from C++ (it defines
// min and max as macros): registers a per-display error procedure.
extern "C" {
using XErrorProc = int (*)(Display*, xError*, XExtCodes*, int*);
XErrorProc XESetError(Display* display, int extension, XErrorProc proc);
}

namespace pelimo::x11 {

namespace {
std::mutex registry_mu;
std::map<Display*, Connection*>& registry() {
  static std::map<Display*, Connection*> r;
  return r;
}
}  // namespace

std::unique_ptr<Connection> Connection::open() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  return std::unique_ptr<Connection>(new Connection(dpy));
}

Connection::Connection(Display* dpy) : dpy_(dpy) {
  {
    std::lock_guard lock(registry_mu);
    registry()[dpy_] = this;
  }
  // Xlib hands every error on this display to the procedures registered for
  // its extensions before the global handler; one that answers True keeps
  // the error away from the global handler.
  XExtCodes* codes = XAddExtension(dpy_);
  XESetError(dpy_, codes->extension, &Connection::on_error);
  XSetIOErrorExitHandler(dpy_, &Connection::on_io_error, this);
}

Connection::~Connection() {
  {
    std::lock_guard lock(registry_mu);
    registry().erase(dpy_);
  }
  XCloseDisplay(dpy_);
}

int Connection::on_error(Display* dpy, xError*, XExtCodes*, int*) {
  std::lock_guard lock(registry_mu);
  auto it = registry().find(dpy);
  if (it != registry().end()) it->second->errors_.fetch_add(1);
  return True;
}

void Connection::on_io_error(Display*, void* self) { static_cast<Connection*>(self)->dead_.store(true); }

int Connection::sync_errors() {
  XSync(dpy_, False);
  return take_errors();
}

}  // namespace pelimo::x11
