// The real executable on a real display: first start, the pill's place and
// window-manager hints, the single-instance hand-over, closing the main
// window, and the start at login.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "platform/secret/libsecret_keychain.h"
#include "status_watcher.h"
#include "support/desktop_test.h"
#include "x_clients.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::sh;
using testing::read_text;

// Starts the real executable with a throwaway home folder and watches it from outside: through
// X11, the xwininfo and xprop tools, the session bus, its log and its exit status. Each test
// declares its TempHome before its Program, so the process is ended before its folder is removed.
// find_window turns a process and a window role into the id that the other window helpers take.
// Program and window manager act in their own time, so checks on windows poll up to a limit. The
// keychain and the session bus lie outside the temporary home, so tests must set their state
// themselves.
struct Program {
  pid_t pid = -1;
  int status = -1;

  static Program start(const fs::path& home, std::vector<std::string> extra = {}) {
    Program p;
    p.pid = ::fork();
    // The child only sets HOME and replaces itself. If that fails it leaves through _exit, so it
    // never runs the rest of the tests, and the parent sees exit code 127.
    if (p.pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      std::vector<std::string> args = {PELIMO_BIN};
      args.insert(args.end(), extra.begin(), extra.end());
      // These pointers lead into the strings of `args`, which must therefore be complete before
      // this and unchanged until execv. The closing null marks the end of the list.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(PELIMO_BIN, argv.data());
      ::_exit(127);
    }
    return p;
  }
  // True once the process has ended (status then holds its wait status).
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      // waitpid gives 0 while the child runs and its pid just once, when it collects it. Called
      // again after that, this function would wait out its limit and return false.
      if (::waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // For a child already collected waitpid gives -1, which counts as not running. The destructor
  // then sends no signal to a pid the system may have handed to another process.
  bool running() { return ::waitpid(pid, &status, WNOHANG) == 0; }
  ~Program() {
    if (pid > 0 && running()) {
      ::kill(pid, SIGTERM);
      // The program gets 3 s to end on SIGTERM before it is killed. The second wait collects the
      // killed process, so no zombie stays behind.
      if (!wait_exit(3s)) ::kill(pid, SIGKILL), wait_exit(3s);
    }
  }
};

// The viewable client window of `pid` whose WM_WINDOW_ROLE is `role`, as a
// hexadecimal id for xprop and xwininfo; empty when none shows in time.
std::string find_window(pid_t pid, const std::string& role, std::chrono::milliseconds limit = 15s) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return "";
  // Xlib's default handler would end the whole test process on the first error. This replacement
  // is process-wide and stays in place after the function returns.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });  // windows may vanish meanwhile
  const auto end = Clock::now() + limit;
  std::string found;
  // The body runs before the limit is looked at, so a limit of 0 ms still makes one search. Tests
  // use that to ask whether a window is there right now.
  do {
    if (Window w = xclients::find_client(d, pid, role)) {
      char id[32];
      std::snprintf(id, sizeof id, "0x%lx", w);
      found = id;
    }
    if (!found.empty()) break;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < end);
  XCloseDisplay(d);
  return found;
}

// Reads the number after the first match of `field`, so "Width: 640" gives 640. A missing field,
// as when the window is gone, gives -99999, which no check here expects.
int xwininfo_field(const std::string& id, const std::string& field) {
  std::string info = sh("xwininfo -id " + id);
  auto at = info.find(field);
  if (at == std::string::npos) return -99999;
  return std::stoi(info.substr(at + field.size()));
}

// Asks the window to close as a window manager's close button does.
void close_window(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Base 0 lets stoul accept the 0x prefix that find_window writes.
  Window w = std::stoul(id, nullptr, 0);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 makes the payload an array of longs: the protocol asked for, then a timestamp. This
  // is only a request, and the window stays until the program acts on it, so callers poll for its
  // disappearance.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

struct TempHome {
  fs::path dir;
  TempHome() {
    // mkdtemp writes the unique name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/pelimo-prog-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempHome() { fs::remove_all(dir); }
  fs::path config() const { return dir / ".config" / "app.pelimo.desktop"; }
};

TEST(Program, FirstStartMakesTheFolderLogsThePillSitsBottomCentreWithItsHintsAndMainShows) {
  TempHome home;
  auto p = Program::start(home.dir);
  const std::string pill = find_window(p.pid, "pill");
  ASSERT_FALSE(pill.empty()) << "no pill window";
  ASSERT_FALSE(find_window(p.pid, "main").empty()) << "no main window";

  ASSERT_TRUE(fs::is_directory(home.config()));
  const std::string log = read_text(home.config() / "pelimo.log");
  // Only the end of the first line is compared, because the line opens with the time.
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(first.ends_with(" UTC  Pelimo 0.2.24 started (hosted edition)")) << log;

  // The work area of the 1920 x 1080 screen without panels; the pill is 640 x 120. The window
  // manager places and marks the window on its own time, so both are waited for.
  const auto placed = [&] {
    // The expected corner is x = 640 and y = 936, which leaves 24 pixels free below the pill.
    return xwininfo_field(pill, "Absolute upper-left X:") == (1920 - 640) / 2 &&
           xwininfo_field(pill, "Absolute upper-left Y:") == 1080 - (24 + 120);
  };
  EXPECT_TRUE(testing::eventually(placed, 5s, 50ms)) << sh("xwininfo -id " + pill);
  EXPECT_EQ(xwininfo_field(pill, "Width:"), 640);
  EXPECT_EQ(xwininfo_field(pill, "Height:"), 120);

  // Above, off the taskbar, never focused, and on every workspace (the "all desktops" number).
  const char* const hints[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                               "Client accepts input or input focus: False", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"};
  // Lives outside the lambda so that the last reading survives it. The result of the wait is
  // ignored, and the loop after it names each hint that is still missing.
  std::string props;
  testing::eventually(
      [&] {
        props = sh("xprop -id " + pill + " _NET_WM_STATE WM_HINTS _NET_WM_DESKTOP");
        for (const char* hint : hints)
          if (props.find(hint) == std::string::npos) return false;
        return true;
      },
      5s, 50ms);
  for (const char* hint : hints) EXPECT_NE(props.find(hint), std::string::npos) << hint << "\n" << props;
}

TEST(Program, ASecondLaunchHandsOverAndEndsAndClosingMainKeepsTheProgramRunning) {
  TempHome home;
  auto first = Program::start(home.dir);
  const std::string main = find_window(first.pid, "main");
  ASSERT_FALSE(main.empty());

  close_window(main);
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end && !find_window(first.pid, "main", 0ms).empty()) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(find_window(first.pid, "main", 0ms).empty()) << "the main window did not close";
  std::this_thread::sleep_for(500ms);  // time for an exit it must not make
  EXPECT_TRUE(first.running());
  EXPECT_FALSE(find_window(first.pid, "pill", 1s).empty());

  const auto t0 = Clock::now();
  auto second = Program::start(home.dir);
  // Must hold before the status is read, which is only set once the process has been collected.
  ASSERT_TRUE(second.wait_exit(2s)) << "the second launch did not end within 2 s";
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0);
  EXPECT_LT(Clock::now() - t0, 2s);
  // The main window was seen to be gone before the second launch, so its return shows that the
  // hand-over reached the first instance.
  EXPECT_FALSE(find_window(first.pid, "main", 10s).empty()) << "the first instance did not show its main window";
  EXPECT_TRUE(first.running());
}

TEST(Program, AStartAtLoginShowsMainUnlessSignedInAndOnboarded) {
  platform::LibsecretKeychain keychain;
  // Only the first case keeps the main window hidden. Each of the others turns off exactly one of
  // the three conditions, so each is shown to be needed.
  struct Case {
    bool at_login, session, onboarded, main;
  } cases[] = {{true, true, true, false}, {true, false, true, true}, {true, true, false, true}, {false, true, true, true}};
  for (const auto& c : cases) {
    TempHome home;
    fs::create_directories(home.config());
    settings::Settings s;
    s.onboarded = c.onboarded;
    ASSERT_TRUE(settings::Store(home.config()).save_settings(s).ok());
    // The keychain is not under the temporary home, so a token stored for one case would still be
    // there in the next. Each case therefore stores or erases it before the start.
    if (c.session) ASSERT_TRUE(keychain.store("Pelimo", "session", "token").ok());
    else ASSERT_TRUE(keychain.erase("Pelimo", "session").ok());

    auto p = Program::start(home.dir, c.at_login ? std::vector<std::string>{"--background"} : std::vector<std::string>{});
    ASSERT_FALSE(find_window(p.pid, "pill").empty());
    // Absence can only be shown by waiting the limit out, hence the shorter 2 s there. The pill
    // has been found by then, so the time does not include the program's start.
    const bool main_shown = !find_window(p.pid, "main", c.main ? 10s : 2s).empty();
    EXPECT_EQ(main_shown, c.main) << "login " << c.at_login << " session " << c.session << " onboarded " << c.onboarded;
    if (!main_shown) {
      // A later launch builds the main window that never existed.
      auto again = Program::start(home.dir);
      EXPECT_TRUE(again.wait_exit(2s));
      EXPECT_FALSE(find_window(p.pid, "main", 10s).empty());
    }
  }
  (void)keychain.erase("Pelimo", "session");
}

// A call on the session bus from the test; nullptr when it failed.
GVariant* bus_call(const std::string& name, const std::string& path, const char* iface, const char* method,
                   GVariant* args, const char* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // The call consumes the floating `args`, so callers do not release them, but they must release a
  // result. An error, a reply of another type than `reply` or 5 s without an answer gives nullptr.
  GVariant* out = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

// Where a panel runs a StatusNotifierWatcher, the program's tray is an item
// on the session bus: a left click (Activate) shows the main window, and the
// exported menu holds the two items, whose Quit ends the program with 0.
TEST(Program, TheTrayItemRegistersWithThePanelsWatcherActivateShowsMainAndItsMenuQuits) {
  // Must own its name before the program starts, so that the program finds a watcher when it sets
  // up its tray.
  testing::StatusWatcher watcher;
  ASSERT_TRUE(watcher.owned()) << "the test's watcher did not get its name on the session bus";
  TempHome home;
  auto p = Program::start(home.dir);
  const std::string main = find_window(p.pid, "main");
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(testing::eventually([&] { return watcher.item().has_value(); }, 10s, 20ms)) << "no item registered";
  const auto [name, path] = *watcher.item();

  // With the main window closed first, seeing it again can only be the work of Activate.
  close_window(main);
  ASSERT_TRUE(testing::eventually([&] { return find_window(p.pid, "main", 0ms).empty(); }, 5s, 50ms));
  GVariant* done = bus_call(name, path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10), "()");
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_FALSE(find_window(p.pid, "main", 10s).empty()) << "Activate did not show the main window";

  // The tooltip and the menu the item points to.
  GVariant* tip = bus_call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), "(v)");
  ASSERT_NE(tip, nullptr);
  GVariant* tip_value = nullptr;
  g_variant_get(tip, "(v)", &tip_value);
  const gchar* tip_title = nullptr;
  // Get wraps the property in a variant, unpacked above; the title is the third member of the
  // tooltip. "&s" borrows the text from `tip_value`, so it is compared before that is released.
  g_variant_get_child(tip_value, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Pelimo");
  g_variant_unref(tip_value);
  g_variant_unref(tip);

  GVariant* menu_prop = bus_call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  ASSERT_NE(menu_prop, nullptr);
  GVariant* menu_path = nullptr;
  g_variant_get(menu_prop, "(v)", &menu_path);
  // Copied into a string because the text belongs to `menu_path`, released next.
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  g_variant_unref(menu_prop);

  // Asks from the root item 0, at any depth (-1), with an empty name list for all properties. The
  // reply is a revision and then the root as id, properties and children.
  GVariant* layout = bus_call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  ASSERT_NE(layout, nullptr);
  std::vector<std::pair<int, std::string>> items;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child comes boxed in a variant of its own and must be unboxed before its id and
    // properties can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    // Stays null when the item has no label, which is then recorded as empty. The text is borrowed
    // from `props` and copied into `items` before the release.
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    items.emplace_back(id, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Open Pelimo");
  EXPECT_EQ(items[1].second, "Quit Pelimo");

  // Uses the id read from the layout, since the program chooses its own item ids.
  GVariant* clicked = bus_call(name, menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", items[1].first, "clicked", g_variant_new_int32(0), 0u), "()");
  // No reply is accepted here, because the program may end before it answers. The exit status
  // below is what decides.
  if (clicked != nullptr) g_variant_unref(clicked);
  ASSERT_TRUE(p.wait_exit(10s)) << "Quit Pelimo did not end the program";
  EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0);
}

}  // namespace
}  // namespace pelimo
