#include "platform/x11/input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/x11/connection.h"
#include "platform/x11/keysyms.h"
#include "util/log.h"

namespace pelimo::x11 {

using platform::Vk;

namespace {
constexpr auto RETRY = std::chrono::seconds(2);
constexpr auto SEND_GAP = std::chrono::milliseconds(4);
constexpr auto OWN_KEY_LIFETIME = std::chrono::seconds(2);
}  // namespace

// One connected stretch of the listening thread: the display, its XInput2
// selection, the grabs and the decisions waiting for their grabbed events.
class Input::Session {
 public:
  Session(Input& owner, std::unique_ptr<Connection> conn) : owner_(owner), conn_(std::move(conn)) {}

  // False when the display lacks what listening needs.
  bool setup() {
    Display* dpy = conn_->get();
    int event, error;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return false;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISelectEvents(dpy, conn_->root(), &mask, 1);
    // The grabbed key's repeats arrive as presses only.
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    find_xtest_keyboard();
    reload_keymap();
    conn_->sync_errors();
    return !conn_->dead();
  }

  void apply_grabs(platform::Grabs grabs) {
    grabs_ = std::move(grabs);
    regrab();
    grab_keyboard();
  }

  // A keyboard grab that another program's grab refused is tried again.
  void retry_keyboard() {
    if (grabs_.keyboard && !keyboard_grabbed_) grab_keyboard();
  }

  // Handles every queued event; false once the connection broke.
  bool pump() {
    Display* dpy = conn_->get();
    while (!conn_->dead() && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      dispatch(ev);
    }
    conn_->take_errors();
    return !conn_->dead();
  }

  int fd() const { return ConnectionNumber(conn_->get()); }

 private:
  struct Decision {
    Time time;
    bool swallow;
  };

  void dispatch(XEvent& ev) {
    Display* dpy = conn_->get();
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(dpy, &ev.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      switch (ev.xcookie.evtype) {
        case XI_RawKeyPress: on_raw_key(*raw, true); break;
        case XI_RawKeyRelease: on_raw_key(*raw, false); break;
        case XI_RawButtonPress: on_raw_button(*raw, true); break;
        case XI_RawButtonRelease: on_raw_button(*raw, false); break;
        default: break;
      }
      XFreeEventData(dpy, &ev.xcookie);
      return;
    }
    switch (ev.type) {
      case KeyPress:
        // Under the whole-keyboard grab every key arrives here; the raw
        // events have told the sink already.
        if (!keyboard_grabbed_) on_grabbed_key(ev.xkey);
        break;
      case ButtonPress: on_grabbed_button(ev.xbutton); break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        reload_keymap();
        regrab();
        break;
      default: break;  // releases during an active grab are simply kept
    }
  }

  void on_raw_key(const XIRawEvent& raw, bool press) {
    const auto code = static_cast<KeyCode>(raw.detail);
    bool swallow = false;
    const bool own = (xtest_keyboard_ < 0 || raw.sourceid == xtest_keyboard_) && owner_.is_own(code, press);
    down_[code] = press;
    if (!own) {
      owner_.user_down_[code] = press;
      const Vk vk = keymap_.vk_of[code];
      // Letting go of one of two keys of the same code (both Control keys)
      // leaves the key held: the sink sees a repeat, not a release.
      const bool still_down = !press && other_key_down(vk, code);
      if (vk != 0) swallow = owner_.sink_->handle(vk, press || still_down, false);
    }
    if (press && grabbed_codes_.count(code)) key_decisions_[code] = {raw.time, swallow};
  }

  bool other_key_down(Vk vk, KeyCode code) const {
    for (KeyCode other : keymap_.codes_of(vk))
      if (other != code && down_[other]) return true;
    return false;
  }

  void on_raw_button(const XIRawEvent& raw, bool press) {
    const Vk vk = vk_from_button(static_cast<unsigned>(raw.detail));
    if (vk == 0) return;
    const bool swallow = owner_.sink_->handle(vk, press, true);
    if (press && grabbed_buttons_.count(static_cast<unsigned>(raw.detail)))
      button_decisions_[static_cast<unsigned>(raw.detail)] = {raw.time, swallow};
  }

  // A press caught by a synchronous grab: the keyboard is frozen until the
  // sink's answer either keeps the press (and its release) or replays it.
  void on_grabbed_key(const XKeyEvent& key) {
    const auto code = static_cast<KeyCode>(key.keycode);
    bool swallow;
    auto it = key_decisions_.find(code);
    if (it != key_decisions_.end() && it->second.time == key.time) {
      swallow = it->second.swallow;
      key_decisions_.erase(it);
    } else {
      // No raw event announced this press (an auto-repeat): ask the sink now.
      const Vk vk = keymap_.vk_of[code];
      swallow = vk != 0 && owner_.sink_->handle(vk, true, false);
    }
    XAllowEvents(conn_->get(), swallow ? AsyncKeyboard : ReplayKeyboard, key.time);
    XFlush(conn_->get());
  }

  void on_grabbed_button(const XButtonEvent& button) {
    bool swallow = false;
    auto it = button_decisions_.find(button.button);
    if (it != button_decisions_.end() && it->second.time == button.time) {
      swallow = it->second.swallow;
      button_decisions_.erase(it);
    }
    XAllowEvents(conn_->get(), swallow ? AsyncPointer : ReplayPointer, button.time);
    XFlush(conn_->get());
  }

  void find_xtest_keyboard() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(conn_->get(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST") &&
          std::strstr(devices[i].name, "Virtual core")) {
        xtest_keyboard_ = devices[i].deviceid;
      }
    }
    if (devices) XIFreeDeviceInfo(devices);
  }

  void reload_keymap() {
    keymap_ = Keymap::load(conn_->get());
    owner_.publish_keymap(keymap_);
  }

  void regrab() {
    Display* dpy = conn_->get();
    const Window root = conn_->root();
    XUngrabKey(dpy, AnyKey, AnyModifier, root);
    XUngrabButton(dpy, AnyButton, AnyModifier, root);
    grabbed_codes_.clear();
    grabbed_buttons_.clear();
    key_decisions_.clear();
    button_decisions_.clear();
    conn_->sync_errors();
    for (const platform::KeyGrab& g : grabs_.keys) {
      const std::set<unsigned> states = modifier_states(g.modifiers);
      if (unsigned button = button_from_vk(g.key)) {
        for (unsigned m : states)
          XGrabButton(dpy, button, m, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeSync, GrabModeAsync,
                      None, None);
        grabbed_buttons_.insert(button);
        continue;
      }
      for (KeyCode code : keymap_.codes_of(g.key)) {
        for (unsigned m : states) XGrabKey(dpy, code, m, root, False, GrabModeAsync, GrabModeSync);
        grabbed_codes_.insert(code);
      }
    }
    // A combination another program holds already stays with it.
    conn_->sync_errors();
  }

  // Every modifier state in which exactly these modifier keys are held: one
  // bit for each (Alt or AltGr for Option), with and without Caps Lock and
  // Num Lock.
  std::set<unsigned> modifier_states(const std::vector<Vk>& modifiers) const {
    std::set<unsigned> states{0};
    for (Vk m : modifiers) {
      std::set<unsigned> next;
      for (unsigned s : states)
        for (unsigned bit : keymap_.masks_of(m)) next.insert(s | bit);
      states = std::move(next);
    }
    const unsigned num = keymap_.num_lock_mask();
    std::set<unsigned> out;
    for (unsigned s : states)
      for (unsigned locks : {0u, unsigned(LockMask), num, unsigned(LockMask) | num}) out.insert(s | locks);
    return out;
  }

  // Takes or lets go of the whole keyboard as the grabs ask. The grab sits
  // on the focused window, so no focus change tells a page it lost the focus.
  void grab_keyboard() {
    Display* dpy = conn_->get();
    if (!grabs_.keyboard) {
      if (keyboard_grabbed_) XUngrabKeyboard(dpy, CurrentTime);
      keyboard_grabbed_ = false;
      XFlush(dpy);
      return;
    }
    if (keyboard_grabbed_) return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) focus = conn_->root();
    keyboard_grabbed_ = XGrabKeyboard(dpy, focus, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    bool on_root = false;
    if (!keyboard_grabbed_ && focus != conn_->root())
      on_root = keyboard_grabbed_ = XGrabKeyboard(dpy, conn_->root(), False, GrabModeAsync, GrabModeAsync,
                                                  CurrentTime) == GrabSuccess;
    conn_->sync_errors();
    // A grab on the root window moves the focus away from the focused
    // window, which may end what asked for the grab: worth a line when a
    // recording stops short.
    if (on_root) log::write("hook: the focused window refused the keyboard grab; the root window holds it");
    // Said once per grab (a refused one is retried without a word): a
    // recording's keys count only from here on.
    if (keyboard_grabbed_) log::write("hook: keyboard grabbed");
  }

  Input& owner_;
  std::unique_ptr<Connection> conn_;
  int xi_opcode_ = 0;
  int xtest_keyboard_ = -1;
  Keymap keymap_;
  platform::Grabs grabs_;
  bool keyboard_grabbed_ = false;
  std::set<KeyCode> grabbed_codes_;
  std::set<unsigned> grabbed_buttons_;
  std::map<KeyCode, Decision> key_decisions_;
  std::map<unsigned, Decision> button_decisions_;
  std::bitset<256> down_;  // key codes down, as the raw events told
};

Input::Input() {
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

Input::~Input() {
  stop();
  for (int fd : wake_fds_)
    if (fd >= 0) ::close(fd);
}

void Input::run(platform::KeySink& sink) {
  sink_ = &sink;
  try {
    thread_ = std::thread([this] { thread_main(); });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn hotkey thread");
  }
  pthread_setname_np(thread_.native_handle(), "pelimo-hotkey");
}

void Input::grab(platform::Grabs grabs) {
  {
    std::lock_guard lock(grabs_mu_);
    new_grabs_ = std::move(grabs);
  }
  wake();
}

void Input::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
}

void Input::wake() {
  if (wake_fds_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
  }
}

void Input::thread_main() {
  bool said_waiting = false;
  platform::Grabs grabs;
  {
    std::lock_guard lock(grabs_mu_);
    if (new_grabs_) grabs = *new_grabs_;
  }
  while (!stopping_) {
    auto conn = Connection::open();
    Session* session = nullptr;
    std::unique_ptr<Session> holder;
    if (conn) {
      holder = std::make_unique<Session>(*this, std::move(conn));
      if (holder->setup()) session = holder.get();
    }
    if (!session) {
      if (!said_waiting) log::write("hook: waiting for the Accessibility permission");
      said_waiting = true;
      holder.reset();
      pollfd p{wake_fds_[0], POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(RETRY).count()));
      char buf[64];
      while (::read(wake_fds_[0], buf, sizeof buf) > 0) {
      }
      continue;
    }
    said_waiting = false;
    {
      std::lock_guard lock(grabs_mu_);
      if (new_grabs_) grabs = *std::exchange(new_grabs_, std::nullopt);
    }
    session->apply_grabs(grabs);
    log::write("hook: event tap installed");
    listening_ = true;
    while (!stopping_) {
      if (!session->pump()) break;
      std::optional<platform::Grabs> changed;
      {
        std::lock_guard lock(grabs_mu_);
        changed = std::exchange(new_grabs_, std::nullopt);
      }
      if (changed) {
        grabs = std::move(*changed);
        session->apply_grabs(grabs);
        if (!session->pump()) break;
      }
      session->retry_keyboard();
      pollfd fds[2] = {{session->fd(), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      ::poll(fds, 2, 1000);
      char buf[64];
      while (::read(wake_fds_[0], buf, sizeof buf) > 0) {
      }
    }
    listening_ = false;
    if (!stopping_) log::write("hook: stopped");
  }
}

bool Input::is_own(KeyCode code, bool press) {
  std::lock_guard lock(own_mu_);
  const auto now = std::chrono::steady_clock::now();
  while (!own_.empty() && own_.front().expires < now) own_.pop_front();
  // A step the server dropped (a release of a key its device never pressed)
  // never shows up; the steps sent before the one that did are gone too.
  auto it = std::find_if(own_.begin(), own_.end(), [&](const OwnKey& k) { return k.code == code && k.press == press; });
  if (it == own_.end()) return false;
  own_.erase(own_.begin(), it + 1);
  return true;
}

std::shared_ptr<const Keymap> Input::keymap() const {
  std::lock_guard lock(keymap_mu_);
  return keymap_;
}

void Input::publish_keymap(Keymap m) {
  auto shared = std::make_shared<const Keymap>(std::move(m));
  std::lock_guard lock(keymap_mu_);
  keymap_ = std::move(shared);
}

bool Input::physically_down(Vk key) const {
  if (platform::is_mouse_button(key)) return true;
  std::lock_guard lock(query_mu_);
  if (!query_ || query_->dead()) query_ = Connection::open();
  if (!query_) return true;
  auto map = keymap();
  if (!map) {
    auto loaded = std::make_shared<const Keymap>(Keymap::load(query_->get()));
    map = loaded;
  }
  const auto codes = map->codes_of(key);
  if (codes.empty()) return true;
  char keys[32];
  if (!XQueryKeymap(query_->get(), keys) || query_->dead()) return true;
  for (KeyCode c : codes)
    if (keys[c / 8] & (1 << (c % 8))) return true;
  return false;
}

void Input::send_keys(const std::vector<platform::KeyStep>& steps) {
  std::lock_guard lock(send_mu_);
  if (!send_ || send_->dead()) send_ = Connection::open();
  if (!send_) return;
  Display* dpy = send_->get();
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) return;
  auto map = keymap();
  if (!map) map = std::make_shared<const Keymap>(Keymap::load(dpy));
  const auto send = [&](KeyCode code, bool press) {
    {
      std::lock_guard own(own_mu_);
      own_.push_back({code, press, std::chrono::steady_clock::now() + OWN_KEY_LIFETIME});
    }
    XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(SEND_GAP);
  };

  // Modifiers still held would join the chord (Shift+Alt of the shortcut
  // turning Control+V into Control+Shift+Alt+V): let go of them first.
  std::vector<KeyCode> held;
  char keys[32];
  if (XQueryKeymap(dpy, keys)) {
    for (int c = 0; c < 256; ++c)
      if ((keys[c / 8] & (1 << (c % 8))) && map->is_held_modifier(static_cast<KeyCode>(c)))
        held.push_back(static_cast<KeyCode>(c));
  }
  for (KeyCode code : held) send(code, false);

  for (const auto& step : steps) {
    const KeyCode code = map->send_code(step.key);
    if (code != 0) send(code, !step.release);
  }

  // Pressed again only while the user still holds them, so that their own
  // release later finds them down.
  for (KeyCode code : held)
    if (user_down_[code].load()) send(code, true);
}

}  // namespace pelimo::x11
