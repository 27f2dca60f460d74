// The GTK/WebKit shell on a real display: pages served from the embedded
// files, the bridge in both directions, the policy and the navigation guard,
// the main window's life cycle.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gtk_shell.h"

// Last: Xlib's macros (None, Bool...) would break headers included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace pelimo::shell {
const AssetTable& fixture_assets();
}

namespace pelimo::shell {
namespace {

using namespace std::chrono_literals;

struct Call {
  std::string name;
  json::Value args;
};

struct RecordingSink : app::CommandSink {
  std::mutex mu;
  std::vector<Call> calls;
  void invoke(std::string name, json::Value args, app::Reply reply) override {
    {
      std::lock_guard l(mu);
      calls.push_back({name, args});
    }
    if (name == "fail_me") return reply(Error("inner detail").context("Please sign in to Pelimo again."));
    json::Ordered answer = json::Ordered::object();
    answer["echo"] = args;
    // Answer from another thread, as runtime commands do.
    std::thread([reply, answer] { reply(answer); }).detach();
  }
  std::vector<Call> named(const std::string& n) {
    std::lock_guard l(mu);
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.name == n) out.push_back(c);
    return out;
  }
};

// Runs the main loop until `done` or the time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::unique_ptr<GtkShell> make_shell(const AssetTable& assets) {
  GtkShell::Options o;
  o.assets = &assets;
  auto s = GtkShell::create(o);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().chain());
  return s.ok() ? std::move(s.value()) : nullptr;
}

struct LoadedPage {
  int status = 0;
  std::string body;
};

LoadedPage load(WebKitWebView* view, const std::string& uri) {
  webkit_web_view_load_uri(view, uri.c_str());
  pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) == uri; });
  LoadedPage page;
  WebKitWebResource* res = webkit_web_view_get_main_resource(view);
  if (res == nullptr) return page;
  WebKitURIResponse* response = webkit_web_resource_get_response(res);
  page.status = static_cast<int>(webkit_uri_response_get_status_code(response));
  bool done = false;
  webkit_web_resource_get_data(
      res, nullptr,
      [](GObject* src, GAsyncResult* r, gpointer data) {
        auto* p = static_cast<std::pair<LoadedPage*, bool*>*>(data);
        gsize len = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(src), r, &len, nullptr);
        if (bytes != nullptr) p->first->body.assign(reinterpret_cast<char*>(bytes), len);
        g_free(bytes);
        *p->second = true;
      },
      new std::pair<LoadedPage*, bool*>(&page, &done));
  pump_until([&] { return done; });
  return page;
}

// The main window alone, and built after the pill, whose web process its page then shares.
class ShellPagesBeside : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<GtkShell> start(RecordingSink& sink) {
    auto shell = make_shell(fixture_assets());
    if (!shell) return nullptr;
    shell->set_sink(&sink);
    if (GetParam() && !shell->create_start_windows().ok()) return nullptr;
    return shell;
  }
};
INSTANTIATE_TEST_SUITE_P(Shell, ShellPagesBeside, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterThePill" : "Alone"; });

TEST_P(ShellPagesBeside, FileScriptsRunInlineScriptsDoNotAndTheBridgeWorksBothWays) {
  RecordingSink sink;
  auto shell = start(sink);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->show_main().ok());
  // A first page starts a web process: on a busy machine that takes a while.
  ASSERT_TRUE(pump_until([&] { return !sink.named("rejected").empty(); }, 30s)) << "the page never finished its calls";

  EXPECT_TRUE(sink.named("inline_ran").empty());
  auto ready = sink.named("page_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].args["inline"], false);
  auto seen = sink.named("reply_seen");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args["value"]["echo"]["inline"], false);
  auto rejected = sink.named("rejected");
  EXPECT_EQ(rejected[0].args["err"], "Please sign in to Pelimo again.");
  EXPECT_EQ(rejected[0].args["type"], "string");

  // Events from several threads arrive, each thread's in order; events for
  // a window that does not exist are dropped.
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) shell->emit("main", "ping", json::Ordered{{"from", "thread"}, {"n", i}});
  });
  for (int i = 0; i < 5; ++i) shell->emit("main", "ping", json::Ordered{{"from", "main"}, {"n", i}});
  shell->emit("nope", "ping", json::Ordered{{"from", "nowhere"}});
  // Sent after the event for no window: once it is in, that one would be too.
  shell->emit("main", "ping", json::Ordered{{"from", "end"}, {"n", 0}});
  other.join();
  ASSERT_TRUE(pump_until([&] { return sink.named("got_event").size() >= 11; }));
  std::map<std::string, std::vector<int>> order;
  for (auto& c : sink.named("got_event")) {
    EXPECT_EQ(c.args["event"], "ping");
    order[c.args["payload"]["from"].get<std::string>()].push_back(c.args["payload"]["n"].get<int>());
  }
  EXPECT_EQ(order["main"], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(order["thread"], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(order["end"], (std::vector<int>{0}));
  EXPECT_EQ(order.count("nowhere"), 0u);
}

TEST_P(ShellPagesBeside, PagesFromElsewhereCannotCallCommandsAndViewsDoNotNavigateAway) {
  RecordingSink sink;
  auto shell = start(sink);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->show_main().ok());
  ASSERT_TRUE(pump_until([&] { return !sink.named("rejected").empty(); }, 30s)) << "the page never finished its calls";
  WebKitWebView* view = shell->web_view("main");

  // A link to the web is not followed: the page is still ours a second later.
  webkit_web_view_evaluate_javascript(view, "location.href = 'http://127.0.0.1:9/elsewhere';", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), page_url("index.html"));

  // Content from another origin posting straight to the channel is refused:
  // no call arrives within 1.5 s.
  webkit_web_view_load_html(view,
                            "<script>window.webkit.messageHandlers.pelimo.postMessage("
                            "JSON.stringify({id: 1, cmd: 'evil', args: {}}));</script>",
                            "http://evil.example/");
  pump_until([] { return false; }, 1500ms);
  EXPECT_TRUE(sink.named("evil").empty());
  if (!GetParam()) return;

  // The pill's own page still calls commands, and foreign content in it cannot.
  WebKitWebView* pill = shell->web_view("pill");
  ASSERT_NE(pill, nullptr);
  webkit_web_view_evaluate_javascript(pill, "window.__PELIMO__.core.invoke('from_pill', {});", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  EXPECT_TRUE(pump_until([&] { return sink.named("from_pill").size() == 1; }));
  webkit_web_view_load_html(pill,
                            "<script>window.webkit.messageHandlers.pelimo.postMessage("
                            "JSON.stringify({id: 1, cmd: 'evil_in_pill', args: {}}));</script>",
                            "http://evil.example/");
  pump_until([] { return false; }, 1500ms);  // no call may arrive meanwhile
  EXPECT_TRUE(sink.named("evil_in_pill").empty());
}

// The policy header does not show in the view's copy of the response; its
// effect is what the inline-script test checks.
TEST(ShellPages, EveryEmbeddedFileIsServedByteForByteAndUnknownPathsAre404) {
  auto shell = make_shell(ui_assets());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->show_main().ok());
  WebKitWebView* view = shell->web_view("main");
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(ui_assets().all().empty());
  for (const auto& asset : ui_assets().all()) {
    auto want = decompress(asset);
    ASSERT_TRUE(want.ok());
    LoadedPage page = load(view, page_url(asset.path));
    EXPECT_EQ(page.status, 200) << asset.path;
    EXPECT_EQ(page.body, want.value()) << asset.path;
  }
  LoadedPage missing = load(view, page_url("no-such-file.js"));
  EXPECT_EQ(missing.status, 404);
}

TEST(ShellWindows, MainIsBuiltOnDemandAtItsSizeAndRebuiltAfterClosing) {
  auto shell = make_shell(fixture_assets());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->create_start_windows().ok());
  EXPECT_TRUE(shell->window_exists("pill"));
  EXPECT_FALSE(shell->window_exists("main"));

  ASSERT_TRUE(shell->show_main().ok());
  ASSERT_TRUE(shell->window_exists("main"));
  GtkWindow* main = GTK_WINDOW(shell->gtk_window("main"));
  pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); });
  int w = 0, h = 0;
  gtk_window_get_size(main, &w, &h);
  EXPECT_EQ(w, 940);
  EXPECT_EQ(h, 660);
  // Asked for less than its smallest size, it shrinks to no less than that.
  gtk_window_resize(main, 300, 200);
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(main, &w, &h);
    return w != 940 || h != 660;
  })) << "the window never answered the resize";
  EXPECT_GE(w, 780);
  EXPECT_GE(h, 540);

  gtk_window_close(main);
  ASSERT_TRUE(pump_until([&] { return !shell->window_exists("main"); }));
  EXPECT_TRUE(shell->window_exists("pill"));
  // Asked from another thread, as a dictation would.
  std::thread([&] { (void)shell->show_main(); }).join();
  EXPECT_TRUE(pump_until([&] { return shell->window_exists("main"); }));
}

GtkWidget* menu_item(GtkWidget* menu, const std::string& label) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c != nullptr; c = c->next)
    if (label == gtk_menu_item_get_label(GTK_MENU_ITEM(c->data))) found = GTK_WIDGET(c->data);
  g_list_free(children);
  return found;
}

// The X11 tray icon's menu (no status-notifier watcher runs here), its items
// activated directly: the same handlers a click reaches.
TEST(ShellTray, OpenShowsMainAndQuitEndsTheLoopWithZeroWhileCodelessExitsAreRefused) {
  auto shell = make_shell(fixture_assets());
  ASSERT_TRUE(shell);
  shell->set_exit_filter([](std::optional<int> code) { return code.has_value(); });
  tray::Actions actions;
  actions.show_main = [&] { (void)shell->show_main(); };
  actions.exit = [&](int code) { shell->exit(code); };
  ASSERT_TRUE(shell->setup_tray(actions).ok());

  GtkWidget* menu = shell->tray_menu();
  ASSERT_NE(menu, nullptr);
  GtkWidget* open = menu_item(menu, "Open Pelimo");
  GtkWidget* quit = menu_item(menu, "Quit Pelimo");
  ASSERT_TRUE(open && quit);

  EXPECT_FALSE(shell->window_exists("main"));
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  EXPECT_TRUE(shell->window_exists("main"));

  // A code-less request is refused, so the loop is still there to run the
  // later Quit: an idle source added while the request runs, dispatched in
  // the loop's next turn, which a loop the request had ended would not take.
  struct Later {
    bool ran = false;
    GtkWidget* quit;
  } later{false, quit};
  shell->post_to_main([&] {
    shell->request_exit(std::nullopt);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* l = static_cast<Later*>(data);
          l->ran = true;
          gtk_menu_item_activate(GTK_MENU_ITEM(l->quit));
          return G_SOURCE_REMOVE;
        },
        &later);
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_TRUE(later.ran);
}

// Where no StatusNotifierWatcher runs, the tray falls back to the X11 tray
// icon, which asks the system tray (here a manager of the test's own) to dock it.
TEST(ShellTray, WithoutAWatcherTheX11TrayIconAsksTheSystemTrayForAPlace) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Window manager = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  XSetSelectionOwner(d, selection, manager, CurrentTime);
  ASSERT_EQ(XGetSelectionOwner(d, selection), manager);
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(d, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager);
  XSendEvent(d, root, False, StructureNotifyMask, &announce);
  XFlush(d);

  auto shell = make_shell(fixture_assets());
  ASSERT_TRUE(shell);
  tray::Actions actions;
  ASSERT_TRUE(shell->setup_tray(actions).ok());
  const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  unsigned long docked = 0;
  EXPECT_TRUE(pump_until([&] {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      // SYSTEM_TRAY_REQUEST_DOCK (0) with the icon's window.
      if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0)
        docked = static_cast<unsigned long>(e.xclient.data.l[2]);
    }
    return docked != 0;
  })) << "the tray icon never asked to be docked";
  XDestroyWindow(d, manager);
  XCloseDisplay(d);
}

// The pill's window as the X server holds it: one 32-bit ARGB value per pixel.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  // Pixels not fully transparent, in the columns [from, to).
  int opaque_count(int from = 0, int to = 1 << 20) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = std::max(from, 0); x < std::min(to, width); ++x)
        if ((argb[static_cast<std::size_t>(y) * width + x] >> 24) != 0) ++n;
    return n;
  }
};

Pixels read_window(GtkWidget* window) {
  Pixels px;
  GdkWindow* gw = gtk_widget_get_window(window);
  if (gw == nullptr) return px;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  px.width = gdk_window_get_width(gw);
  px.height = gdk_window_get_height(gw);
  XImage* image = XGetImage(d, GDK_WINDOW_XID(gw), 0, 0, px.width, px.height, AllPlanes, ZPixmap);
  if (image == nullptr) return px;
  px.argb.resize(static_cast<std::size_t>(px.width) * px.height);
  for (int y = 0; y < px.height; ++y)
    for (int x = 0; x < px.width; ++x)
      px.argb[static_cast<std::size_t>(y) * px.width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y));
  XDestroyImage(image);
  return px;
}

// With PELIMO_PILL_SHOTS set to a folder, each captured frame is kept there
// as a PNG, to be looked at.
void save_png(const Pixels& px, const std::string& name) {
  const char* dir = std::getenv("PELIMO_PILL_SHOTS");
  if (dir == nullptr || px.argb.empty()) return;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, px.width, px.height);
  guchar* row = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < px.height; ++y)
    for (int x = 0; x < px.width; ++x) {
      const std::uint32_t p = px.argb[static_cast<std::size_t>(y) * px.width + x];
      guchar* o = row + y * stride + x * 4;
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
      o[3] = p >> 24;
    }
  gdk_pixbuf_save(pb, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

// Whether `script` gives true in the view's page; false when it gives
// anything else, throws, or has not answered within 10 s.
bool page_says(WebKitWebView* view, const char* script) {
  struct Answer {
    bool done = false;
    bool yes = false;
  };
  // Shared with the callback, which may come after a time-out here.
  auto answer = std::make_shared<Answer>();
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Answer>> kept(static_cast<std::shared_ptr<Answer>*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*kept)->yes = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        (*kept)->done = true;
        if (value != nullptr) g_object_unref(value);
      },
      new std::shared_ptr<Answer>(answer));
  pump_until([&] { return answer->done; });
  return answer->yes;
}

json::Ordered pill_state(const std::string& state, const std::string& text) {
  json::Ordered o = json::Ordered::object();
  o["state"] = state;
  if (!text.empty()) o["text"] = text;
  return o;
}

// The pill's window is transparent: whatever its page stops drawing (a state
// that fades out, a wider pill that shrinks) must leave the window clear
// again, not stay on the screen under the next state.
TEST(ShellPill, WhatThePillStopsDrawingLeavesNoTrace) {
  auto shell = make_shell(ui_assets());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->create_start_windows().ok());
  GtkWidget* pill = shell->gtk_window("pill");
  WebKitWebView* view = shell->web_view("pill");
  ASSERT_TRUE(pill && view);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(pill) && !webkit_web_view_is_loading(view); }, 30s));
  int shot = 0;
  auto snap = [&](const std::string& what) {
    Pixels px = read_window(pill);
    save_png(px, std::to_string(shot++) + "-" + what);
    return px;
  };
  EXPECT_TRUE(pump_until([&] { return read_window(pill).opaque_count() == 0; })) << "the idle pill is not clear";
  snap("idle");

  json::Ordered listening = json::Ordered::object();
  listening["state"] = "listening";
  listening["start"] = true;
  // Events that come before the page listens are lost.
  ASSERT_TRUE(pump_until([&] { return page_says(view, "typeof onPill === 'function'"); }, 30s))
      << "the pill's page never listened";
  shell->emit("pill", "pill", listening);
  EXPECT_TRUE(pump_until([&] { return read_window(pill).opaque_count() > 0; }, 20s)) << "the pill never showed";
  snap("listening");
  // Paced as a microphone's levels come; nothing waits on them.
  for (double level : {0.2, 0.9, 0.4}) {
    shell->emit("pill", "level", json::Ordered(level));
    pump_until([] { return false; }, 150ms);
  }
  snap("level");
  shell->emit("pill", "pill", pill_state("error", "The microphone stopped answering, so nothing was written down"));
  EXPECT_TRUE(pump_until([&] { return read_window(pill).opaque_count(0, 150) > 0; }, 5s)) << "the error's pill never showed";
  snap("error");
  // The short toast's pill is far narrower than the error's, centred: while it
  // shows, the columns the error's pill (and its shadow) alone covered are clear.
  shell->emit("pill", "pill", pill_state("toast", "Copied"));
  EXPECT_TRUE(pump_until([&] {
    Pixels px = read_window(pill);
    return px.opaque_count(px.width / 2 - 40, px.width / 2 + 40) > 0 && px.opaque_count(0, 150) == 0 &&
           px.opaque_count(px.width - 150) == 0;
  }, 1500ms)) << "the error's pill stays beside the toast's";
  snap("toast");
  // The toast leaves after 1.6 s and fades; then nothing of any state may remain.
  EXPECT_TRUE(pump_until([&] { return read_window(pill).opaque_count() == 0; }, 10s))
      << "pixels of earlier states stay in the pill's window";
  snap("after");
}

}  // namespace
}  // namespace pelimo::shell
