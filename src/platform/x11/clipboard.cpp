/*
 * Reads, takes, serves and clears the X11 clipboard, and reads the primary selection, on one
 * background thread. Public calls queue a job, wake the thread through a pipe and block on a
 * future; the thread runs the job against a worker that owns the X connection and a hidden window.
 * X keeps no copy of a selection, so written text exists only while the worker holds it and
 * answers requests. For that reason the worker handles other programs' events between jobs and
 * also while it waits for a reply.
 */
#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace pelimo::x11 {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds each single wait, not a whole read. An owner that stays silent costs two waits in
// `text_of`, about 2 s, and a piecewise answer gets a fresh second for each piece.
constexpr auto READ_TIMEOUT = std::chrono::milliseconds(1000);

// Each code point up to 0xFF becomes one byte, any other a '?'. C3 A9 gives (0x03 << 6) | 0x29 =
// 0xE9, while E2 82 AC gives 0x20AC and so '?'.
std::string latin1_from_utf8(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    // The size check keeps a sequence cut off at the end of the string from being read past it.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

// Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string utf8_from_latin1(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// Lives on the clipboard thread; every X call on its connection happens there.
class Clipboard::Worker {
 public:
  ~Worker() { drop(); }

  Result<std::optional<std::string>> read() {
    if (!ensure()) return Error("Couldn't reach the X display");
    Window owner = XGetSelectionOwner(dpy(), clipboard_);
    if (owner == None) return std::optional<std::string>{};
    // Our own text is returned directly, without a round trip through the server.
    if (owner == win_ && owned_) return std::optional<std::string>{owned_->text};
    return text_of(clipboard_);
  }

  // No result means the display could not be reached. With no owner, the default Selection comes
  // back; an owner that gives no text yields an empty string with `owned` set.
  std::optional<platform::Selection> selection() {
    if (!ensure()) return std::nullopt;
    platform::Selection out;
    const Window owner = XGetSelectionOwner(dpy(), XA_PRIMARY);
    if (owner == None) return out;
    out.owned = true;
    out.owner_pid = pid_of(owner);
    out.text = text_of(XA_PRIMARY).value_or("");
    return out;
  }

  // The process of the window (or of the nearest ancestor that names one); 0 when none does.
  std::int64_t pid_of(Window w) {
    // The depth limit bounds the server round trips on a deeply nested window; the climb also ends
    // at a child of the root.
    for (int depth = 0; depth < 16 && w != None; ++depth) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      std::int64_t pid = 0;
      if (XGetWindowProperty(dpy(), w, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr && format == 32 && count == 1)
        pid = static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data));
      if (data) XFree(data);
      if (pid != 0) return pid;
      Window root = None, parent = None, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy(), w, &root, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root) return 0;
      w = parent;
    }
    return 0;
  }

  // The owner's text in `selection`, as UTF-8; nothing when it gives none.
  std::optional<std::string> text_of(Atom selection) {
    // UTF-8 is asked for first because Latin-1 cannot hold most characters. The outer optional
    // says whether the owner answered; when it did, `convert` has filled the inner one, which the
    // double dereference below relies on.
    if (auto text = convert(selection, utf8_string_)) return *text;
    if (auto text = convert(selection, XA_STRING)) return std::optional<std::string>{utf8_from_latin1(**text)};
    return std::optional<std::string>{};
  }

  Result<void> write(const std::string& text, bool concealed) {
    if (!ensure()) return Error("Couldn't reach the X display");
    // A real timestamp is needed because it is later given to programs that ask for TIMESTAMP and
    // reused by `clear`. Events already queued, such as a SelectionClear for an earlier ownership,
    // are handled during this wait, before `owned_` is set.
    Time t = server_time();
    XSetSelectionOwner(dpy(), clipboard_, win_, t);
    // The server silently ignores a claim older than the selection's last change, so asking for
    // the owner is the way to learn whether it worked.
    if (XGetSelectionOwner(dpy(), clipboard_) != win_) return Error("Couldn't take the clipboard");
    owned_ = Owned{text, concealed, t};
    return ok();
  }

  // Gives up the selection for whoever holds it, without moving its
  // last-change time forward: a program that later claims it with the time
  // of the user's own selection (xterm copies so) must still get it.
  Result<void> clear() {
    if (!ensure()) return Error("Couldn't reach the X display");
    const Window owner = XGetSelectionOwner(dpy(), clipboard_);
    if (owner == None) return ok();
    std::optional<Time> since = owner == win_ && owned_ ? std::optional<Time>(owned_->since) : owner_time();
    owned_.reset();
    // The server accepts a time equal to the last change but not an earlier one. If the selection
    // was taken at 5000, releasing it with 5000 works and a later claim with 5000 still succeeds;
    // releasing at 9000 would make that claim fail.
    XSetSelectionOwner(dpy(), clipboard_, None, since.value_or(server_time()));
    XFlush(dpy());
    return ok();
  }

  // When the owner took the selection (its TIMESTAMP target); nothing when it won't say.
  std::optional<Time> owner_time() {
    XDeleteProperty(dpy(), win_, incoming_);
    XConvertSelection(dpy(), clipboard_, timestamp_, incoming_, win_, CurrentTime);
    auto notify = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win_ && e.xselection.selection == clipboard_;
        },
        READ_TIMEOUT);
    if (!notify || notify->xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Time> time;
    if (XGetWindowProperty(dpy(), win_, incoming_, 0, 1, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1)
      time = static_cast<Time>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return time;
  }

  // Serves whatever other programs asked for meanwhile.
  void pump() {
    if (!conn_) return;
    // XPending is checked first because XNextEvent blocks on an empty queue.
    while (!conn_->dead() && XPending(dpy()) > 0) {
      XEvent ev;
      XNextEvent(dpy(), &ev);
      handle(ev);
    }
    conn_->take_errors();
    if (conn_->dead()) drop();
  }

  // Returns -1 without a connection, which makes the thread poll the wake pipe alone.
  int fd() const { return conn_ ? ConnectionNumber(conn_->get()) : -1; }

 private:
  // Present while we offer clipboard text. `since` is the time the selection was claimed with.
  struct Owned {
    std::string text;
    bool concealed;
    Time since;
  };
  // An answer too large for one request, handed over piece by piece.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    // Bytes handed over so far. Once it equals the data's size, the next piece is the empty one
    // that ends the transfer.
    std::size_t sent = 0;
  };

  Display* dpy() const { return conn_->get(); }

  // Connects on first use and again after the connection has died. The old state is dropped first,
  // since the held text and running transfers belonged to the old connection. Read, selection,
  // write and clear call this before touching `dpy()`, which needs a connection.
  bool ensure() {
    if (conn_ && !conn_->dead()) return true;
    drop();
    conn_ = Connection::open();
    if (!conn_) return false;
    win_ = XCreateSimpleWindow(dpy(), conn_->root(), 0, 0, 1, 1, 0, 0, 0);
    // `server_time` and piecewise reads wait for property changes on this window, and those are
    // sent only when selected. Selection events arrive without a mask.
    XSelectInput(dpy(), win_, PropertyChangeMask);
    clipboard_ = conn_->atom("CLIPBOARD");
    utf8_string_ = conn_->atom("UTF8_STRING");
    targets_ = conn_->atom("TARGETS");
    timestamp_ = conn_->atom("TIMESTAMP");
    wm_pid_ = conn_->atom("_NET_WM_PID");
    text_ = conn_->atom("TEXT");
    mime_utf8_ = conn_->atom("text/plain;charset=utf-8");
    mime_plain_ = conn_->atom("text/plain");
    incr_ = conn_->atom("INCR");
    hint_ = conn_->atom("x-kde-passwordManagerHint");
    incoming_ = conn_->atom("PELIMO_SELECTION");
    clock_ = conn_->atom("PELIMO_TIME");
    const long max_request = XExtendedMaxRequestSize(dpy()) ? XExtendedMaxRequestSize(dpy()) : XMaxRequestSize(dpy());
    // Request sizes count 4-byte units, and 1024 bytes are left for the request's own fields. A
    // limit of 65535 units gives 262140 - 1024 = 261116 bytes; larger limits are capped at 1 MiB.
    chunk_ = static_cast<std::size_t>(std::min<long>(max_request * 4 - 1024, 1 << 20));
    return conn_->sync_errors() >= 0 && !conn_->dead();
  }

  void drop() {
    owned_.reset();
    transfers_.clear();
    conn_.reset();
  }

  // Waits for an event that `match` accepts, serving the others meanwhile.
  template <class Match>
  std::optional<XEvent> wait_for(Match match, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a stream of unrelated events cannot extend the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Xlib's queue is emptied before polling, because events it has already read no longer make
      // the socket readable.
      while (!conn_->dead() && XPending(dpy()) > 0) {
        XEvent ev;
        XNextEvent(dpy(), &ev);
        if (match(ev)) return ev;
        handle(ev);
      }
      if (conn_->dead()) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

  // A server timestamp, from the notification of an empty property change.
  Time server_time() {
    // Appending zero bytes leaves the property's content alone but still raises a PropertyNotify
    // carrying the server's time. If none comes in time, CurrentTime is the fallback.
    XChangeProperty(dpy(), win_, clock_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    auto ev = wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == clock_;
        },
        READ_TIMEOUT);
    return ev ? ev->xproperty.time : CurrentTime;
  }

  // Asks the owner for the text in `target`; nullopt when it will not give it.
  std::optional<std::optional<std::string>> convert(Atom selection, Atom target) {
    // Clears any leftover from an earlier request, so that it cannot be taken for this answer.
    XDeleteProperty(dpy(), win_, incoming_);
    XConvertSelection(dpy(), selection, target, incoming_, win_, CurrentTime);
    auto notify = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win_ && e.xselection.selection == selection;
        },
        READ_TIMEOUT);
    // A property of None is the owner's refusal; silence until the timeout is treated alike.
    if (!notify || notify->xselection.property == None) return std::nullopt;
    Atom type = None;
    std::string data;
    if (!take_property(type, data)) return std::nullopt;
    // INCR announces that the text will come in pieces. `take_property` has just deleted the
    // announcement, which tells the owner to send the first one.
    if (type == incr_) {
      data.clear();
      for (;;) {
        auto more = wait_for(
            [&](const XEvent& e) {
              // Our own deletions raise PropertyNotify here too. Without the state test, one could
              // match, read the absent property as an empty piece and end the text early.
              return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == incoming_ &&
                     e.xproperty.state == PropertyNewValue;
            },
            READ_TIMEOUT);
        // An owner that stalls midway makes the whole conversion fail; the pieces received so far
        // are not returned.
        if (!more) return std::nullopt;
        std::string piece;
        if (!take_property(type, piece)) return std::nullopt;
        if (piece.empty()) break;
        data += piece;
      }
    }
    return std::optional<std::string>{std::move(data)};
  }

  // Reads and deletes the incoming property.
  bool take_property(Atom& type, std::string& out) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 4-byte units and large enough to fetch the property whole, which matters
    // because the server deletes it only when nothing is left unread.
    if (XGetWindowProperty(dpy(), win_, incoming_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    if (data) {
      // Data that is not in bytes, such as the size in an INCR announcement, leaves `out` as it
      // was.
      if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return true;
  }

  void handle(XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest: serve(ev.xselectionrequest); break;
      case SelectionClear:
        // Another program has taken the clipboard. Transfers under way carry their own copy of the
        // text and can still finish.
        if (ev.xselectionclear.selection == clipboard_) owned_.reset();
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
        break;
      default: break;
    }
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // None means refusal and stays in place for an unknown target or when we hold no text. A reply
    // is sent either way, so the requestor is not left waiting.
    reply.property = None;
    // Older clients may name no property; the convention is then to use the target's atom.
    const Atom property = req.property == None ? req.target : req.property;
    if (req.selection == clipboard_ && owned_) {
      if (req.target == targets_) {
        std::vector<Atom> offered = {targets_, timestamp_, utf8_string_, mime_utf8_, text_, XA_STRING, mime_plain_};
        // The hint is a convention by which clipboard managers recognise a password; it is listed
        // and answered only for concealed text.
        if (owned_->concealed) offered.push_back(hint_);
        XChangeProperty(dpy(), req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.property = property;
      } else if (req.target == timestamp_) {
        long t = static_cast<long>(owned_->since);
        XChangeProperty(dpy(), req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else if (req.target == utf8_string_ || req.target == mime_utf8_ || req.target == text_) {
        // TEXT leaves the encoding to the owner, so the answer is labelled UTF8_STRING, while the
        // MIME target keeps its own name as type.
        give(req.requestor, property, req.target == mime_utf8_ ? mime_utf8_ : utf8_string_, owned_->text);
        reply.property = property;
      } else if (req.target == XA_STRING || req.target == mime_plain_) {
        give(req.requestor, property, req.target, latin1_from_utf8(owned_->text));
        reply.property = property;
      } else if (req.target == hint_ && owned_->concealed) {
        give(req.requestor, property, hint_, "secret");
        reply.property = property;
      }
    }
    XEvent out;
    out.xselection = reply;
    // Sent after the property is written, because the requestor reads the property on receiving
    // this event.
    XSendEvent(dpy(), req.requestor, False, NoEventMask, &out);
    XFlush(dpy());
  }

  void give(Window requestor, Atom property, Atom type, const std::string& data) {
    if (data.size() <= chunk_) {
      XChangeProperty(dpy(), requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return;
    }
    // Each piece is triggered by the requestor deleting the property, and we hear of that only by
    // selecting changes on its window. This comes before the announcement so that a quick deletion
    // is not missed.
    XSelectInput(dpy(), requestor, PropertyChangeMask);
    long size = static_cast<long>(data.size());
    XChangeProperty(dpy(), requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    transfers_.push_back({requestor, property, type, data});
  }

  // The requestor took the last piece: hand over the next, or the empty end.
  void continue_transfer(Window requestor, Atom property) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      // With a chunk of 261116 bytes, a text of 600000 goes out as 261116, 261116, 77768 and
      // finally 0 bytes. The empty piece must be written too, as it tells the requestor that the
      // text is complete.
      const std::size_t n = std::min(chunk_, it->data.size() - it->sent);
      XChangeProperty(dpy(), requestor, property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->sent), static_cast<int>(n));
      it->sent += n;
      if (n == 0) {
        XSelectInput(dpy(), requestor, NoEventMask);
        transfers_.erase(it);
      }
      XFlush(dpy());
      return;
    }
  }

  std::unique_ptr<Connection> conn_;
  Window win_ = None;
  Atom wm_pid_ = None;
  Atom clipboard_ = None, utf8_string_ = None, targets_ = None, timestamp_ = None, text_ = None, mime_utf8_ = None,
       mime_plain_ = None, incr_ = None, hint_ = None, incoming_ = None, clock_ = None;
  std::size_t chunk_ = 65536;
  std::optional<Owned> owned_;
  std::list<Transfer> transfers_;
};

Clipboard::Clipboard() {
  // Non-blocking, so that the drain loop stops at an empty pipe and a full one never holds up
  // `post`.
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("failed to spawn thread");
  thread_ = std::thread([this] { thread_main(); });
  pthread_setname_np(thread_.native_handle(), "pelimo-clipboard");
}

Clipboard::~Clipboard() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  char c = 1;
  [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
  // The thread must have ended before the pipe it polls is closed.
  thread_.join();
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void Clipboard::post(std::function<void(Worker*)> job) {
  {
    std::lock_guard lock(mu_);
    // Queued before the wake byte is written, so the woken thread finds the job. A write that
    // fails on a full pipe loses nothing, as unread bytes already wake the thread.
    jobs_.push_back(std::move(job));
  }
  char c = 1;
  [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
}

template <class T>
T Clipboard::call(std::function<T(Worker&)> job) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post([promise, job = std::move(job)](Worker* w) {
    if (w)
      promise->set_value(job(*w));
    else
      promise->set_value(Error("The clipboard is closing."));
  });
  // Blocks until the job has run, so calling this from the clipboard thread itself would deadlock.
  return future.get();
}

void Clipboard::thread_main() {
  Worker worker;
  for (;;) {
    std::deque<std::function<void(Worker*)>> jobs;
    {
      std::lock_guard lock(mu_);
      // Jobs are taken under the lock but run outside it, so a slow read does not block callers
      // that are queueing more.
      jobs.swap(jobs_);
      if (stopping_) {
        // Jobs still queued at shutdown get a null worker and answer with an error; dropping them
        // would leave their callers without a proper result.
        for (auto& j : jobs) j(nullptr);
        return;
      }
    }
    for (auto& j : jobs) j(&worker);
    // Runs before the poll to handle events that a job left in Xlib's queue, which the socket
    // would not signal.
    worker.pump();
    pollfd fds[2] = {{wake_fds_[0], POLLIN, 0}, {worker.fd(), POLLIN, 0}};
    ::poll(fds, worker.fd() >= 0 ? 2 : 1, 1000);
    char buf[64];
    // Draining cannot lose a job: its byte was written after it was queued, and the next round
    // takes the queue before polling again.
    while (::read(wake_fds_[0], buf, sizeof buf) > 0) {
    }
  }
}

Result<std::optional<std::string>> Clipboard::read_text() {
  return call<Result<std::optional<std::string>>>([](Worker& w) { return w.read(); });
}

Result<void> Clipboard::write_text(const std::string& text, bool concealed) {
  // Capturing by reference works because `call` does not return before the job is done with the
  // arguments.
  return call<Result<void>>([&](Worker& w) { return w.write(text, concealed); });
}

Result<void> Clipboard::clear() {
  return call<Result<void>>([](Worker& w) { return w.clear(); });
}

std::optional<platform::Selection> Clipboard::selection() {
  // Wrapped in a Result because `call` must be able to return an error; closing and an unreachable
  // display both end up as nullopt.
  auto got = call<Result<std::optional<platform::Selection>>>(
      [](Worker& w) -> Result<std::optional<platform::Selection>> { return w.selection(); });
  return got ? *got : std::nullopt;
}

}  // namespace pelimo::x11
