/*
 * Runs the program's GTK windows, each around a WebKit view that loads embedded pages through a
 * custom scheme. A page's command goes from the script message handler to on_message and on to the
 * sink; the answer returns as a script evaluated in the same page. Work from other threads enters
 * through post_to_main, a locked queue that the GTK main loop drains in order. Call create first,
 * then set the sink and build the start windows, then run. Window generations and page counts keep
 * late callbacks away from a newer window or document.
 */
#include "shell/gtk_shell.h"

#include <future>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/opener.h"
#include "shell/bridge.h"
#include "shell/icon.h"
#include "shell/picked_file.h"
#include "shell/tray_icon.h"
#include "util/log.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace pelimo::shell {

namespace fs = std::filesystem;

// The data pointer of a window's signal handlers. The window owns it; the generation tells this
// window from a later one with the same label.
struct GtkShell::ViewTag {
  GtkShell* shell;
  std::string label;
  std::uint64_t generation;
};

namespace {

// What a web process may grow to before it frees memory in earnest (from 40 %
// of it on, gently; from 60 %, strictly).
constexpr unsigned WEB_MEMORY_LIMIT_MB = 160;

// The pixbuf refers to the icon's bytes without copying them, so default_icon's buffer must stay
// alive. Four bytes a pixel make the row stride ICON_SIZE * 4. The caller owns the returned
// reference.
GdkPixbuf* icon_pixbuf() {
  const auto& px = default_icon();
  GBytes* bytes = g_bytes_new_static(px.data(), px.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE, ICON_SIZE * 4);
  g_bytes_unref(bytes);
  return pb;
}

void respond(WebKitURISchemeRequest* request, int status, std::string body, std::string_view type) {
  const gsize size = body.size();
  // Copies the body, which is gone when this function returns while WebKit may still be reading
  // the stream.
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  // The headers replace what set_content_type gave, so the type goes here too.
  soup_message_headers_set_content_type(headers, std::string(type).c_str(), nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not released here, unlike the stream
  // and the response.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers a page's request from the asset table: 404 for a foreign host or an unknown path, 500
// when the data does not unpack, otherwise 200 with the type taken from the asset's own path.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The scheme is registered without a host, so the host has to be checked here.
  const Asset* asset = uri != nullptr && bridge::is_own_page(uri) && path != nullptr ? assets->find(path) : nullptr;
  if (asset == nullptr) return respond(request, 404, "Not found", "text/plain");
  auto bytes = decompress(*asset);
  if (!bytes.ok()) return respond(request, 500, bytes.error().sentence(), "text/plain");
  respond(request, 200, std::move(bytes.value()), mime_type(asset->path));
}

// Returning FALSE leaves the decision to WebKit's default, TRUE says it was made here. Requests
// for a new window are refused whatever their address; responses are not examined. The automation
// flag travels inside the data pointer itself, so there is nothing to free.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer automation) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !bridge::may_navigate(uri, GPOINTER_TO_INT(automation) != 0)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* tag = static_cast<GtkShell::ViewTag*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The injected script posts JSON text, so a message of another type did not come from its invoke
  // and is dropped.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  tag->shell->on_message(*tag, message);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Committed is the moment the new document replaces the old one; the other load stages do not
  // change which page is there.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* tag = static_cast<GtkShell::ViewTag*>(data);
  tag->shell->on_page_committed(*tag);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<GtkShell::ViewTag*>(data);
  tag->shell->on_window_destroyed(*tag);
}

// Both windows show the program's own pages from memory, one document each,
// the way a single-page application runs: the web processes keep no page or
// resource caches and give back what they can as they grow, long before the
// machine runs short. Nothing is ever killed for its memory.
WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, WEB_MEMORY_LIMIT_MB);
  // With the limit of 160 MB these are 64 MB and 96 MB. The gentle threshold has to stay below the
  // strict one.
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.6);
  // Zero turns killing off.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

// Returns a new object at each call, owned by the caller, so one window's settings can be changed
// without touching the other's. Sound may start without a click.
WebKitSettings* page_settings() {
  return webkit_settings_new_with_settings(
      "javascript-can-access-clipboard", TRUE, "media-playback-requires-user-gesture", FALSE,
      "enable-developer-extras", FALSE, "enable-javascript", TRUE, "enable-page-cache", FALSE, nullptr);
}

// Runs on "realize" because the widget has no GdkWindow before that. The variant is a hint for the
// window manager, which draws the title bar.
void on_realize_dark(GtkWidget* widget, gpointer) {
  GdkWindow* w = gtk_widget_get_window(widget);
  if (w != nullptr && GDK_IS_X11_WINDOW(w)) gdk_x11_window_set_theme_variant(w, const_cast<char*>("dark"));
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkShell*>(shell)->view_for_automation();
}

// A web driver has connected: the session is told the program's name, and its request for a view
// is routed to view_for_automation.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  const AppConfig& config = app_config();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config.product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

}  // namespace

// config_ and assets_ are chosen from options_, so options_ must be declared before them in the
// class. The constructing thread counts as the main thread from here on.
GtkShell::GtkShell(Options options)
    : options_(std::move(options)),
      config_(options_.config != nullptr ? *options_.config : app_config()),
      assets_(options_.assets != nullptr ? *options_.assets : ui_assets()),
      main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  // The windows' handlers and a pending drain of posted work point at this
  // shell, so none may run once it is gone: they are cut before the windows go.
  {
    std::lock_guard lock(queue_mu_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  for (auto& [label, entry] : windows_) {
    // The tag is the data of the handlers to cut. With "destroy" disconnected, on_window_destroyed
    // cannot erase from windows_ while this loop walks it.
    gpointer tag = g_object_get_data(G_OBJECT(entry.window), "pelimo-tag");
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry.view), tag);
    g_signal_handlers_disconnect_by_data(entry.view, tag);
    g_signal_handlers_disconnect_by_data(entry.window, tag);
    gtk_widget_destroy(entry.window);
  }
  windows_.clear();
  if (context_ != nullptr) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  if (settings_ != nullptr) g_object_unref(settings_);
  if (opaque_settings_ != nullptr) g_object_unref(opaque_settings_);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(Options options) {
  // Pages are painted on the CPU and only composited with GL: painting with
  // GL keeps glyph, path and layer caches in the web process that cost far
  // more than the pill's few pixels (tens of MB after it has shown a few
  // states). Set before any web process starts, which inherits it; a value
  // the user set stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Has to come before gtk_init_check, which opens the display.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));

  // Without a data folder nothing the pages store reaches the disk; with one, data and cache get a
  // subfolder each.
  WebKitWebsiteDataManager* data =
      shell->options_.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (shell->options_.data_dir / "data").c_str(),
                                            "base-cache-directory", (shell->options_.data_dir / "cache").c_str(),
                                            nullptr);
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  // Applies to network processes started after the call, so it comes before the context is made.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);  // the network process
  shell->context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(shell->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The handler receives a pointer to the shell's assets_. The cast just fits the C signature;
  // on_scheme_request turns it back to const.
  webkit_web_context_register_uri_scheme(shell->context_, std::string(SCHEME).c_str(), on_scheme_request,
                                         const_cast<AssetTable*>(&shell->assets_), nullptr);
  // WebKit then treats the pages as it does https ones.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(shell->context_),
                                                        std::string(SCHEME).c_str());
  // Allowed before any window is built, because build_window asks the context whether automation
  // is on. WebKit grants it to one context at a time, so the request can go unmet.
  if (shell->options_.automation) {
    webkit_web_context_set_automation_allowed(shell->context_, TRUE);
    g_signal_connect(shell->context_, "automation-started", G_CALLBACK(on_automation_started), shell.get());
  }

  shell->settings_ = page_settings();
  // An opaque window's page draws on the CPU: its GL surfaces would cost the
  // web process far more memory than the page's drawing does. A transparent
  // window keeps GL, which starts each frame clear; drawn on the CPU, what its
  // page stopped drawing would linger on the screen.
  // Under automation the page keeps GL: a WebDriver screenshot of a page drawn
  // on the CPU never completes with this WebKit.
  shell->opaque_settings_ = page_settings();
  if (!shell->options_.automation)
    webkit_settings_set_hardware_acceleration_policy(shell->opaque_settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Serves the windows built later, none of which sets an icon of its own.
  GdkPixbuf* icon = icon_pixbuf();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  return shell;
}

// The sink is not owned. While it is null, commands are answered with an "Unknown command"
// failure.
void GtkShell::set_sink(app::CommandSink* sink) { sink_ = sink; }

// Stops at the first window that fails; those built before it stay open.
Result<void> GtkShell::create_start_windows() {
  for (const auto& w : config_.windows)
    if (w.create_at_start)
      if (auto r = build_window(w); !r.ok()) return r;
  return {};
}

// Builds a window and its view, connects the handlers, records the entry and starts loading the
// page. The order matters: the tag must exist before the handlers that receive it, and the entry
// before the load whose callbacks look it up.
Result<void> GtkShell::build_window(const WindowConfig& config) {
  // Just the main window can be driven, and then only if the context was really granted
  // automation.
  const bool controlled = options_.automation && config.label == "main" &&
                          webkit_web_context_is_automation_allowed(context_);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return Error("the window system refused a new window");
  GtkWindow* win = GTK_WINDOW(window);
  // A string_view need not end in a null character, hence the temporary string here and in similar
  // calls.
  gtk_window_set_title(win, std::string(config.title).c_str());
  gtk_window_set_role(win, std::string(config.label).c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  // Both minimums are needed; with one missing no size hint is set.
  if (config.min_width && config.min_height) {
    GdkGeometry hints{};
    hints.min_width = *config.min_width;
    hints.min_height = *config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorated);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
  gtk_window_set_focus_on_map(win, config.focus_on_show);
  if (config.transparent) {
    // The visual with an alpha channel must be set before the window is realized. A screen may
    // offer none, and the window then keeps its default visual. App-paintable stops GTK from
    // filling in the theme's background.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (config.dark) g_signal_connect(window, "realize", G_CALLBACK(on_realize_dark), nullptr);

  auto* tag = new ViewTag{this, std::string(config.label), next_generation_++};
  // Ties the tag's life to the window object, so the handlers can use it until the window is gone.
  g_object_set_data_full(G_OBJECT(window), "pelimo-tag", tag, [](gpointer p) { delete static_cast<ViewTag*>(p); });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script goes into the top frame of the program's own pages alone, and at document start, so
  // that window.__PELIMO__ exists before the page's scripts run.
  const std::string allow = std::string(PAGE_ORIGIN) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge::injected_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive unheard.
  g_signal_connect(content, (std::string("script-message-received::") + bridge::HANDLER).c_str(),
                   G_CALLBACK(on_script_message), tag);
  webkit_user_content_manager_register_script_message_handler(content, bridge::HANDLER);

  // The main window's page runs in the pill's web process: one process
  // serves both windows. Each view keeps its own content manager, so every
  // message still names the window it came from.
  WebKitWebView* related = nullptr;
  // Works only if the pill was built first; otherwise the main window gets a web process of its
  // own. A view under automation is not related to the pill either.
  if (config.label == "main" && !controlled)
    if (auto pill = windows_.find("pill"); pill != windows_.end()) related = pill->second.view;
  WebKitSettings* settings = config.transparent ? settings_ : opaque_settings_;
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // A related view takes its context from the other view, so "web-context" is passed in the second
  // form alone.
  auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, "settings", settings, "website-policies", policies, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", content, "settings", settings,
                                                  "website-policies", policies, "is-controlled-by-automation",
                                                  controlled, nullptr));
  // The view holds its own references to both; these were the ones from creation.
  g_object_unref(policies);
  g_object_unref(content);
  if (config.transparent) {
    // Without this WebKit paints an opaque background behind the page.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), GINT_TO_POINTER(options_.automation ? 1 : 0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), tag);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), tag);
  // A web view asks for more room than a small fixed window has; hold it to the configured size.
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
  // The container takes over the view's floating reference. The pointers kept in Entry are
  // therefore borrowed, and destroying the window ends the view too.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The page count starts at 0, and each committed load adds one.
  windows_[std::string(config.label)] = Entry{window, view, tag->generation, 0};
  {
    // labels_ repeats the keys of windows_ under a lock, so window_exists can be asked from
    // another thread.
    std::lock_guard lock(labels_mu_);
    labels_[std::string(config.label)] = 1;
  }
  webkit_web_view_load_uri(view, page_url(config.page).c_str());
  // The view is marked shown even in a hidden window, so showing the window later is enough.
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) gtk_widget_show(window);
  return {};
}

// The generation check keeps a late signal of a replaced window from removing its successor's
// entry.
void GtkShell::on_window_destroyed(const ViewTag& tag) {
  auto it = windows_.find(tag.label);
  if (it == windows_.end() || it->second.generation != tag.generation) return;
  windows_.erase(it);
  std::lock_guard lock(labels_mu_);
  labels_.erase(tag.label);
}

// Marks a new document in the view. Replies compare this count, because each document numbers its
// calls from 1 again: an answer to call 1 of the old page would otherwise settle call 1 of the new
// one.
void GtkShell::on_page_committed(const ViewTag& tag) {
  auto it = windows_.find(tag.label);
  if (it != windows_.end() && it->second.generation == tag.generation) ++it->second.page;
}

// Checks that the window is still the sender and shows one of the program's pages, parses the call
// and passes it to the sink with a reply bound to this window and document.
void GtkShell::on_message(const ViewTag& tag, const std::string& text) {
  auto it = windows_.find(tag.label);
  if (it == windows_.end() || it->second.generation != tag.generation) return;
  const char* uri = webkit_web_view_get_uri(it->second.view);
  if (uri == nullptr || !bridge::is_own_page(uri)) {
    log::write(std::string("bridge: refused a command from ") + (uri != nullptr ? uri : "an unknown page"));
    return;
  }
  auto call = bridge::parse_call(text);
  // A malformed message has no id that could be relied on, so no reply is possible.
  if (!call.ok()) return;
  // Copied out of the tag, because the window may be closed and the tag freed before the reply
  // runs.
  const std::string label = tag.label;
  const std::uint64_t generation = tag.generation, page = it->second.page, id = call->id;
  // May be called from another thread and long after the command. The script is built there; the
  // lookup and the evaluation happen on the main thread.
  app::Reply reply = [this, label, generation, page, id](app::Answer answer) {
    std::string script = bridge::reply_script(id, answer);
    post_to_main([this, label, generation, page, script = std::move(script)] {
      auto w = windows_.find(label);
      // The answer is dropped if the window was closed or rebuilt, or has loaded another document
      // since the call.
      if (w == windows_.end() || w->second.generation != generation || w->second.page != page) return;
      webkit_web_view_evaluate_javascript(w->second.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  };
  if (sink_ == nullptr) return reply(Error("Unknown command: " + call->name));
  try {
    // reply is passed without std::move because the handler below still needs it. If the sink had
    // answered before it threw, the second answer finds no pending call in the page and is
    // ignored.
    sink_->invoke(std::move(call->name), std::move(call->args), reply);
  } catch (const std::exception& e) {
    log::write(std::string("bridge: a command failed unexpectedly: ") + e.what());
    reply(Error("Something went wrong. Try again."));
  }
}

// The script is built before posting, so the payload need not outlive the call. An event goes to
// the page present when the queue is drained, and is dropped when the window is not open.
void GtkShell::emit(std::string_view window, std::string_view event, const json::Ordered& payload) {
  post_to_main([this, label = std::string(window), script = bridge::event_script(event, payload)] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void GtkShell::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(fn));
  // One source serves the whole queue; while it is pending, further posts just append. Default
  // priority puts posted work level with ordinary events instead of behind them, as idle priority
  // would.
  if (drain_source_ == 0)
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&GtkShell::drain), this, nullptr);
}

// Runs posted work until the queue is empty. Each function runs without the lock, so it may post
// more, which this same loop picks up.
int GtkShell::drain(void* self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(shell->queue_mu_);
      if (shell->queue_.empty()) {
        // Cleared under the same lock as the test for emptiness: a post from another thread is
        // either seen by this loop or finds 0 and adds a new source.
        shell->drain_source_ = 0;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(shell->queue_.front());
      shell->queue_.pop_front();
    }
    fn();
  }
}

bool GtkShell::window_exists(std::string_view window) const {
  std::lock_guard lock(labels_mu_);
  return labels_.find(window) != labels_.end();
}

// On the main thread the caller gets the real result. From another thread it gets success at once,
// and a later failure is just logged.
Result<void> GtkShell::show_main() {
  if (on_main_thread()) return show_main_now();
  post_to_main([this] {
    if (auto r = show_main_now(); !r.ok()) log::write("couldn't open the window: " + r.error().chain());
  });
  return {};
}

// Builds the main window when there is none, whether it was never opened or has been closed. A
// configuration without one counts as success.
Result<void> GtkShell::show_main_now() {
  if (windows_.find("main") == windows_.end()) {
    const WindowConfig* config = config_.window("main");
    if (config == nullptr) return {};
    if (auto r = build_window(*config); !r.ok()) return r;
  }
  GtkWidget* window = windows_.at("main").window;
  // Three cases in turn: a hidden window is shown, a minimised one restored, a covered one raised.
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

// Whether a view is controlled is fixed when it is made, so an ordinary main window has to be
// replaced. Destroying it runs on_window_destroyed at once, which removes the entry, and
// show_main_now then builds a controlled one.
WebKitWebView* GtkShell::view_for_automation() {
  auto it = windows_.find("main");
  if (it != windows_.end() && !webkit_web_view_is_controlled_by_automation(it->second.view)) {
    gtk_widget_destroy(it->second.window);
  }
  if (auto r = show_main_now(); !r.ok()) return nullptr;
  return windows_.at("main").view;
}

// Null while no pill window exists; the pill functions below turn that into an error.
GtkWidget* GtkShell::pill_widget() const {
  auto it = windows_.find("pill");
  return it == windows_.end() ? nullptr : it->second.window;
}

// The flag is inverted for set_pill_ignores_mouse. A missing pill leaves nothing to change, so the
// result is ignored.
void GtkShell::pill_clickable(bool clickable) {
  post_to_main([this, clickable] { (void)set_pill_ignores_mouse(!clickable); });
}

Result<void> GtkShell::open_url(const std::string& url) { return desktop::open_url(url); }

Result<void> GtkShell::reveal_file(const fs::path& path) { return desktop::reveal_file(path); }

// Shows the dialog on the main thread and blocks the calling thread until the user has chosen or
// cancelled. A cancel gives an empty result.
std::optional<platform::PickedFile> GtkShell::pick_file(const std::string& title,
                                                       const platform::FileFilter& wanted) {
  if (on_main_thread()) return std::nullopt;  // it would wait on itself
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<std::optional<platform::PickedFile>>>();
  auto result = done->get_future();
  post_to_main([this, done, title, wanted] {
    // Over the main window when it is open, so the dialog stays in front of it.
    auto main = windows_.find("main");
    GtkWindow* parent = main != windows_.end() && main->second.window ? GTK_WINDOW(main->second.window) : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    if (!wanted.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, wanted.name.c_str());
      for (const auto& ext : wanted.extensions) {
        // Patterns are case-sensitive, so both spellings are added: "wav" gives "*.wav" and
        // "*.WAV", but a file named "a.Wav" stays hidden.
        std::string upper = ext;
        for (auto& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    std::optional<platform::PickedFile> picked;
    // Runs a nested main loop inside drain. The drain source stays marked as pending, so work
    // posted meanwhile waits until the dialog closes.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // The item itself rather than its file name, which is null for an item
      // without a local path and would look like a cancel.
      GFile* item = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      picked = picked_file(item);
      if (item != nullptr) g_object_unref(item);
    }
    g_object_unref(dialog);
    // Wakes the thread waiting in result.get(), after the dialog has been released.
    done->set_value(std::move(picked));
  });
  return result.get();
}

// Goes through the queue so that the filter and gtk_main_quit run on the main thread.
void GtkShell::exit(int code) {
  post_to_main([this, code] { request_exit(code); });
}

// The filter sees the code as given, empty when the request carries none, and can refuse by
// returning false. An accepted request without a code ends with 0.
void GtkShell::request_exit(std::optional<int> code) {
  if (exit_filter_ && !exit_filter_(code)) return;
  exit_code_ = code.value_or(0);
  gtk_main_quit();
}

// Blocks until request_exit ends the loop; the code is stored before the loop is told to quit.
int GtkShell::run() {
  gtk_main();
  return exit_code_.value_or(0);
}

// No display is an error, while a display without a primary monitor gives an empty value.
Result<std::optional<WorkArea>> GtkShell::primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::optional<WorkArea>{};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  WorkArea wa;
  // GTK reports logical units and WorkArea holds device pixels: a width of 1920 at scale 2 becomes
  // 3840.
  wa.x = area.x * scale;
  wa.y = area.y * scale;
  wa.width = static_cast<std::uint32_t>(area.width * scale);
  wa.height = static_cast<std::uint32_t>(area.height * scale);
  wa.scale = scale;
  return std::optional<WorkArea>(wa);
}

// gtk_window_get_size leaves out the window manager's frame, which the undecorated pill does not
// have. In device pixels, 640 by 120 at scale 2 gives 1280 by 240.
Result<Size> GtkShell::pill_outer_size() {
  GtkWidget* pill = pill_widget();
  if (pill == nullptr) return Error("the pill window does not exist");
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(pill), &w, &h);
  const int scale = gtk_widget_get_scale_factor(pill);
  return Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

Result<void> GtkShell::move_pill(Point to) {
  GtkWidget* pill = pill_widget();
  if (pill == nullptr) return Error("the pill window does not exist");
  // Turns device pixels back into GTK units, the reverse of primary_work_area: x 301 at scale 2
  // moves to 150, as the division drops the remainder. The minimum of 1 rules out a division by
  // zero.
  const int scale = std::max(1, gtk_widget_get_scale_factor(pill));
  gtk_window_move(GTK_WINDOW(pill), to.x / scale, to.y / scale);
  return {};
}

Result<void> GtkShell::set_pill_ignores_mouse(bool ignore) {
  GtkWidget* pill = pill_widget();
  if (pill == nullptr) return Error("the pill window does not exist");
  // An empty input region lets clicks through to whatever lies beneath; a null region removes the
  // shape, so the whole window takes them again.
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(pill, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(pill, nullptr);
  }
  return {};
}

Result<void> GtkShell::set_pill_focusable(bool focusable) {
  GtkWidget* pill = pill_widget();
  if (pill == nullptr) return Error("the pill window does not exist");
  // Two separate hints: whether the window may take the focus at all, and whether it asks for it
  // when it appears.
  gtk_window_set_accept_focus(GTK_WINDOW(pill), focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(pill), focusable);
  return {};
}

Result<void> GtkShell::set_pill_on_all_workspaces() {
  GtkWidget* pill = pill_widget();
  if (pill == nullptr) return Error("the pill window does not exist");
  gtk_window_stick(GTK_WINDOW(pill));
  return {};
}

Result<void> GtkShell::setup_tray(tray::Actions actions) {
  // Stored in the shell first, because the tray icon is created from the member and not from the
  // argument.
  tray_actions_ = std::move(actions);
  GdkPixbuf* icon = icon_pixbuf();
  auto made = TrayIcon::create(tray_actions_, icon);
  g_object_unref(icon);
  // On failure tray_ is left as it was; the icon reference is dropped in both cases.
  if (!made.ok()) return made.error();
  tray_ = std::move(made.value());
  return {};
}

// The pointer is borrowed and lasts as long as the window; null when no window has this label.
WebKitWebView* GtkShell::web_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

// Null until setup_tray has succeeded.
GtkWidget* GtkShell::tray_menu() const {
  return tray_ == nullptr ? nullptr : tray_->menu();
}

GtkWidget* GtkShell::gtk_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

}  // namespace pelimo::shell
