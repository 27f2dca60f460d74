/*
 * Reads the active window and its details from window properties, and requests activation with a
 * client message to the root window. front() and activate() both lock mu_ and then call ensure(),
 * which opens or reopens the one connection they share. app_name() takes no lock itself: it relies
 * on its caller for both the lock and a live connection, and fills the names_ cache under them.
 */
#include "platform/x11/foreground.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/desktop_entries.h"

namespace pelimo::x11 {

namespace {

// One property as raw items; empty when missing.
template <class Item>
std::vector<Item> property(Connection& c, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Item> out;
  // The length is counted in 32-bit units, so this asks for the whole value in one request.
  if (XGetWindowProperty(c.get(), w, name, 0, LONG_MAX / 4, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    // A property of another type than the one asked for comes back with its real type but a count
    // of zero, so the result stays empty.
    if (actual != None) {
      if constexpr (sizeof(Item) == 1) {
        if (format == 8) out.assign(reinterpret_cast<Item*>(data), reinterpret_cast<Item*>(data) + count);
      } else {
        // 32-bit items arrive as longs.
        if (format == 32)
          for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Item>(reinterpret_cast<long*>(data)[i]));
      }
    }
    XFree(data);
  }
  return out;
}

}  // namespace

Foreground::Foreground() = default;
Foreground::~Foreground() = default;

// Replaces a connection marked dead. After a failure conn_ is null, so the next call tries again.
bool Foreground::ensure() {
  if (conn_ && !conn_->dead()) return true;
  conn_ = Connection::open();
  return conn_ != nullptr;
}

std::optional<platform::FrontApp> Foreground::front() {
  std::lock_guard lock(mu_);
  if (!ensure()) return std::nullopt;
  Connection& c = *conn_;
  auto active = property<unsigned long>(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  const Window w = active[0];
  platform::FrontApp app;
  auto pid = property<unsigned long>(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  // A pid of 0 stands for a window that does not publish one.
  app.pid = pid.empty() ? 0 : static_cast<std::int64_t>(pid[0]);
  auto title = property<char>(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"));
  // Windows without a UTF-8 title may still carry the older WM_NAME, accepted here in whatever
  // 8-bit type it has.
  if (title.empty()) title = property<char>(c, w, XA_WM_NAME, AnyPropertyType);
  app.title.assign(title.begin(), title.end());
  app.name = app_name(w);
  c.take_errors();  // the window may have gone meanwhile
  if (c.dead()) return std::nullopt;
  return app;
}

std::string Foreground::app_name(unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(conn_->get(), window, &hint)) return "";
  std::string instance = hint.res_name ? hint.res_name : "";
  std::string cls = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  const std::string key = instance + "/" + cls;
  if (auto it = names_.find(key); it != names_.end()) return it->second;
  // Without a matching entry the class itself is cached, so the folders are scanned once for each
  // instance and class pair.
  std::string name = desktop_entry_name(application_folders(), instance, cls).value_or(cls);
  names_[key] = name;
  return name;
}

bool Foreground::activate(std::int64_t pid) {
  std::lock_guard lock(mu_);
  if (!ensure()) return false;
  Connection& c = *conn_;
  const Atom pid_atom = c.atom("_NET_WM_PID");
  // The client list is oldest first; the newest window of the process wins.
  auto clients = property<unsigned long>(c, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    auto p = property<unsigned long>(c, *it, pid_atom, XA_CARDINAL);
    // A window that closed after the list was read yields no pid and is passed over like one of
    // another process.
    if (p.empty() || static_cast<std::int64_t>(p[0]) != pid) continue;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = *it;
    ev.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: honoured even against focus-stealing prevention
    ev.xclient.data.l[1] = CurrentTime;
    // The window manager selects for these masks on the root window, which is how the message
    // reaches it rather than the client.
    XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(c.get());
    c.take_errors();
    // True means the request was sent, not that the window manager has acted on it.
    return true;
  }
  c.take_errors();
  return false;
}

}  // namespace pelimo::x11
