#pragma once
// One connection to the X display, with its own error filter: protocol
// errors on it are counted instead of reaching the process-wide handler (which
// GTK owns), and a lost connection marks it dead instead of ending the process.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <memory>

namespace pelimo::x11 {

class Connection {
 public:
  // nullptr when no display can be reached.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  // The connection broke; it must be dropped and opened again.
  bool dead() const { return dead_.load(); }
  // Round-trips to the server and answers how many protocol errors arrived
  // since the last call.
  int sync_errors();
  int take_errors() { return errors_.exchange(0); }
  Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

 private:
  explicit Connection(Display* dpy);
  static int on_error(Display* dpy, xError* err, XExtCodes* codes, int* ret);
  static void on_io_error(Display* dpy, void* self);

  Display* dpy_;
  std::atomic<bool> dead_{false};
  std::atomic<int> errors_{0};
};

}  // namespace pelimo::x11
