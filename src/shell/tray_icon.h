#pragma once
// The tray icon on a Linux desktop: our own StatusNotifierItem on the session
// bus, whose left click (Activate) shows the main window and whose menu is
// exported through libdbusmenu's server; where no StatusNotifierWatcher runs
// (or it goes away), an X11 tray icon with the same left click and the menu
// on the right click. Lives on the main thread; its handlers run there.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/tray.h"
#include "util/error.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace pelimo::shell {

class TrayIcon {
 public:
  // `actions` must outlive the icon. Fails only when the menu cannot be
  // built; a missing session bus leaves the X11 icon alone.
  static Result<std::unique_ptr<TrayIcon>> create(const tray::Actions& actions, GdkPixbuf* icon);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The menu of the X11 icon (the same two items as the exported one).
  GtkWidget* menu() const { return menu_; }
  // The object path of the exported item and of its menu.
  static constexpr const char* ITEM_PATH = "/StatusNotifierItem";
  static constexpr const char* MENU_PATH = "/MenuBar";

 private:
  TrayIcon(const tray::Actions& actions, GdkPixbuf* icon);
  void build_menus();
  void export_item();
  void register_with(GDBusConnection* bus);
  void show_fallback(bool shown);

  static void on_watcher_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer self);
  static GVariant* on_property(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                               const gchar* property, GError** error, gpointer self);

  const tray::Actions& actions_;
  GdkPixbuf* icon_;  // owned
  GtkWidget* menu_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  GCancellable* cancel_ = nullptr;
  GtkStatusIcon* fallback_ = nullptr;
};

}  // namespace pelimo::shell
