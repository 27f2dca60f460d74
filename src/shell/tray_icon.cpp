/*
 * Puts one icon in the desktop's tray by two routes and switches between them. create builds both
 * menus, then exports the D-Bus item and watches for the watcher's name; when that name appears
 * the item is registered, and the reply, or the loss of the name, decides through show_fallback
 * whether the X11 icon is visible. Clicks and menu choices from either route end in the tray
 * functions with the same Actions. The callbacks hold a raw `this`, so the destructor has to
 * cancel and unregister before the object goes.
 */
#include "shell/tray_icon.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <string_view>
#include <utility>

namespace pelimo::shell {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_ID = "main";
// Each menu item, GTK or exported, carries its own copy of its id under this key; the activate
// handlers read it back from there.
constexpr const char* ITEM_ID_KEY = "pelimo-tray-id";

// The types declared here bind on_property: the value it returns for a name must have exactly the
// type given for that name.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The icon as the item's pixmaps: ARGB32 in network byte order, at the sizes
// panels commonly draw.
GVariant* pixmaps(GdkPixbuf* icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {22, 32, 64}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
    // A size that cannot be scaled is left out; the list then is shorter, or even empty, but keeps
    // its type.
    if (scaled == nullptr) continue;
    const int channels = gdk_pixbuf_get_n_channels(scaled);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guchar* px = gdk_pixbuf_read_pixels(scaled);
    const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Rows may be padded, so y advances by the row stride and not by size * channels: 22
        // pixels of 3 channels fill 66 bytes, while the stride may be 68.
        const guchar* p = px + y * stride + x * channels;
        // Alpha goes first, byte by byte, so the order does not depend on the machine: an opaque
        // red pixel stored as 255, 0, 0 is written as 255, 255, 0, 0. Without an alpha channel the
        // pixel counts as opaque.
        g_variant_builder_add(&bytes, "y", alpha ? p[3] : guchar(255));
        g_variant_builder_add(&bytes, "y", p[0]);
        g_variant_builder_add(&bytes, "y", p[1]);
        g_variant_builder_add(&bytes, "y", p[2]);
      }
    }
    // "@ay" takes the finished byte array as it is, and the builder takes over its floating
    // reference.
    g_variant_builder_add(&list, "(ii@ay)", size, size, g_variant_builder_end(&bytes));
    g_object_unref(scaled);
  }
  return g_variant_builder_end(&list);
}

// An empty array has no element to infer a type from, so the element type is given explicitly.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Both menus are built from this table in this order. A new row shows up in both, but does nothing
// until tray::on_menu_item knows its id.
const std::pair<std::string_view, std::string_view> ITEMS[] = {{tray::OPEN_ID, tray::OPEN_TEXT},
                                                               {tray::QUIT_ID, tray::QUIT_TEXT}};

}  // namespace

// Takes its own reference on the icon, so the caller may drop theirs; `icon` must not be null. The
// actions are kept by reference, not copied.
TrayIcon::TrayIcon(const tray::Actions& actions, GdkPixbuf* icon)
    : actions_(actions), icon_(GDK_PIXBUF(g_object_ref(icon))) {}

TrayIcon::~TrayIcon() {
  // Cancelling comes first: a registration still under way then ends as cancelled, which tells
  // on_registered to leave this object alone.
  if (cancel_ != nullptr) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  // Unregistering needs the connection, so it comes before the reference on bus_ is dropped. An id
  // of 0 means that step was never reached.
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  if (bus_ != nullptr) g_object_unref(bus_);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (fallback_ != nullptr) g_object_unref(fallback_);
  if (menu_ != nullptr) g_object_unref(menu_);
  g_object_unref(icon_);
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const tray::Actions& actions, GdkPixbuf* icon) {
  // The constructor is private, so std::make_unique cannot be used. On the early return below the
  // destructor runs on a half-built object, which its null and zero checks allow for.
  std::unique_ptr<TrayIcon> tray(new TrayIcon(actions, icon));
  tray->build_menus();
  if (tray->menu_ == nullptr || tray->menu_server_ == nullptr) return Error("the tray menu could not be built");
  tray->export_item();
  // Without the bus the X11 icon serves at once; with it, the watch says
  // (on the loop's next turn) whether a watcher takes the item instead.
  if (tray->watch_id_ == 0) tray->show_fallback(true);
  return tray;
}

void TrayIcon::build_menus() {
  menu_ = gtk_menu_new();
  // A new widget has a floating reference; sinking it makes it ours, to match the unref in the
  // destructor.
  g_object_ref_sink(menu_);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (auto [id, text] : ITEMS) {
    const std::string label(text);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    // The copy is made by length because a string_view need not end in a zero byte, while the
    // handler reads the id as a C string. g_free releases it together with the item.
    g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strndup(id.data(), id.size()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                       auto* t = static_cast<TrayIcon*>(self);
                       tray::on_menu_item(static_cast<const char*>(g_object_get_data(G_OBJECT(i), ITEM_ID_KEY)),
                                          t->actions_);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);

    DbusmenuMenuitem* exported = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    g_object_set_data_full(G_OBJECT(exported), ITEM_ID_KEY, g_strndup(id.data(), id.size()), g_free);
    // This signal passes a timestamp before the user data, so the handler needs the extra guint to
    // receive `self` in the right place.
    g_signal_connect(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* i, guint, gpointer self) {
                       auto* t = static_cast<TrayIcon*>(self);
                       tray::on_menu_item(static_cast<const char*>(g_object_get_data(G_OBJECT(i), ITEM_ID_KEY)),
                                          t->actions_);
                     }),
                     this);
    dbusmenu_menuitem_child_append(root, exported);
    // The root holds its own reference after the append, so ours is released here; the server does
    // the same for the root below.
    g_object_unref(exported);
  }
  // Menu items start hidden. For a menu this call shows the children without popping the menu up.
  gtk_widget_show_all(menu_);
  menu_server_ = dbusmenu_server_new(MENU_PATH);
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

// Each early return leaves watch_id_ at 0, which create reads as "show the X11 icon now". The
// object is registered before the watch starts, so a host told about the item finds it already
// there.
void TrayIcon::export_item() {
  // Waits for the connection, so a null result is known before create goes on.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;  // no session bus: the X11 icon alone
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  // There is no setter, since the properties in ITEM_XML are all read-only.
  static const GDBusInterfaceVTable vtable = {&TrayIcon::on_method, &TrayIcon::on_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, ITEM_PATH, node->interfaces[0], &vtable, this, nullptr, nullptr);
  // The registration keeps its own reference on the interface description, so the parsed tree can
  // go, even if registering failed.
  g_dbus_node_info_unref(node);
  if (object_id_ == 0) return;
  // Made before the watch, because on_watcher_appeared leads to a call that passes cancel_ along.
  cancel_ = g_cancellable_new();
  watch_id_ = g_bus_watch_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &TrayIcon::on_watcher_appeared, &TrayIcon::on_watcher_vanished, this,
                                             nullptr);
}

// Sends only our unique bus name; the watcher then expects the item at the conventional path,
// which is ITEM_PATH. The call does not block, and the X11 icon stays as it was until
// on_registered gets the answer.
void TrayIcon::register_with(GDBusConnection* bus) {
  g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &TrayIcon::on_registered, this);
}

// Runs when the name already has an owner as the watch starts, and again for a later owner, so a
// restarted watcher gets a new registration.
void TrayIcon::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
  static_cast<TrayIcon*>(self)->register_with(bus);
}

// Also runs once when nobody owns the name as the watch starts; that is how the X11 icon first
// appears on a desktop without a watcher.
void TrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<TrayIcon*>(self)->show_fallback(true);
}

void TrayIcon::on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // This test must stay ahead of any use of `self`, since the destructor's cancel leads here after
  // the object is gone.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the icon is gone: `self` must not be touched
    return;
  }
  // An answer means the item was accepted and the X11 icon hides; any other error shows it, so a
  // watcher that refuses does not leave the user without an icon.
  static_cast<TrayIcon*>(self)->show_fallback(answer == nullptr);
  if (answer != nullptr) g_variant_unref(answer);
  if (error != nullptr) g_error_free(error);
}

// The X11 icon is made on the first request to show it and afterwards only switched between
// visible and hidden, so repeated calls neither add icons nor connect handlers twice. Hiding one
// that was never made does nothing.
void TrayIcon::show_fallback(bool shown) {
  // GtkStatusIcon and gtk_menu_popup are deprecated in GTK; the macro pair silences those warnings
  // for this function alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!shown) {
    if (fallback_ != nullptr) gtk_status_icon_set_visible(fallback_, FALSE);
    return;
  }
  if (fallback_ == nullptr) {
    fallback_ = gtk_status_icon_new_from_pixbuf(icon_);
    // GTK wants a zero-terminated string; the temporary lives until the call returns.
    gtk_status_icon_set_title(fallback_, std::string(tray::TOOLTIP).c_str());
    gtk_status_icon_set_tooltip_text(fallback_, std::string(tray::TOOLTIP).c_str());
    // "activate" is the left click; the menu opens on the right click only.
    g_signal_connect(fallback_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                       tray::on_icon_activated(static_cast<TrayIcon*>(self)->actions_);
                     }),
                     this);
    // Uses the GTK menu, not the exported one, and lets GTK place it next to the icon.
    g_signal_connect(fallback_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint at, gpointer self) {
                       gtk_menu_popup(GTK_MENU(static_cast<TrayIcon*>(self)->menu_), nullptr, nullptr,
                                      gtk_status_icon_position_menu, icon, button, at);
                     }),
                     this);
  }
  gtk_status_icon_set_visible(fallback_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* call, gpointer self) {
  // Only the left click does something; the menu is exported, so the host
  // opens it itself on the right click.
  if (std::string_view(method) == "Activate") tray::on_icon_activated(static_cast<TrayIcon*>(self)->actions_);
  // Every method gets an empty reply, also those that do nothing here, since a caller would
  // otherwise wait for its timeout. The reply also gives up the invocation, so `call` must not be
  // used afterwards.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Returns a new floating value that GDBus takes over. The pixmaps are scaled again for each read,
// as nothing is cached.
GVariant* TrayIcon::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self) {
  auto* t = static_cast<TrayIcon*>(self);
  const std::string_view p(property);
  const std::string tooltip(tray::TOOLTIP);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(ITEM_ID);
  if (p == "Title") return g_variant_new_string(tooltip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps(t->icon_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  // The four parts are icon name, pixmaps, title and text; only the title is filled.
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip.c_str(), "");
  // FALSE tells the host to send Activate on a left click instead of opening the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(MENU_PATH);
  // AttentionMovieName ends here too. A new property that is not a string needs its own branch
  // above.
  return g_variant_new_string("");  // the icon names: the pixmaps serve
}

}  // namespace pelimo::shell
