/*
 * Plays the panel's side of tray registration on the session bus, so a test can see which item a
 * program registers. The constructor starts a thread that connects, serves the watcher object and
 * asks for the name, and waits at most 10 seconds for that to be settled. GDBus callbacks on that
 * thread then store the latest registration, which the test reads through item(). One mutex guards
 * the state both threads touch, and the destructor quits the loop and joins.
 */
#pragma once
// A StatusNotifierWatcher of the test's own on the session bus, as a panel
// runs one: it owns the watcher's name on a thread of its own and records
// which items register.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pelimo::testing {

class StatusWatcher {
 public:
  StatusWatcher() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    // started_ is set even when there is no bus, so getting past this wait doesn't mean the name
    // was obtained: check owned() before relying on the watcher.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_; });
  }
  ~StatusWatcher() {
    {
      // The lock keeps run() from clearing and freeing the loop during the quit. It is released
      // before the join because run() takes the same mutex on its way out, and the two would
      // otherwise wait for each other.
      std::lock_guard lock(mu_);
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    }
    if (thread_.joinable()) thread_.join();
  }
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Whether the watcher's name is ours.
  bool owned() const {
    std::lock_guard lock(mu_);
    return owned_;
  }
  // The bus name of the item registered last, and the path it serves at.
  std::optional<std::pair<std::string, std::string>> item() const {
    std::lock_guard lock(mu_);
    return item_;
  }

 private:
  static constexpr const char* XML = R"xml(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)xml";

  void run() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers an object's calls to the context that was the thread's default at
    // registration, so this push must come before the object is registered.
    g_main_context_push_thread_default(ctx);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the shared one g_bus_get_sync gives, so closing it at the end
    // disturbs no other user of the bus in this process.
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
      static const GDBusInterfaceVTable vtable = {&StatusWatcher::on_method, &StatusWatcher::on_property, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name appear finds the
      // object behind it. Calls that arrive early wait in the context until the loop runs.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
      GVariant* got = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 reply = 0;
      if (got != nullptr) {
        g_variant_get(got, "(u)", &reply);
        g_variant_unref(got);
      }
      std::lock_guard lock(mu_);
      // Stays false when the request failed, as reply is then still 0, and when another connection
      // keeps the name.
      owned_ = reply == 1;  // the primary owner
    }
    {
      std::lock_guard lock(mu_);
      loop_ = loop;
      started_ = true;
    }
    cv_.notify_all();
    if (bus != nullptr) g_main_loop_run(loop);
    {
      std::lock_guard lock(mu_);
      loop_ = nullptr;
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    auto* w = static_cast<StatusWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s = service != nullptr ? service : "";
      // From sender :1.42, "/org/x/Item" is stored as {":1.42", "/org/x/Item"}, and "org.x.Item"
      // as {"org.x.Item", "/StatusNotifierItem"}. A later registration replaces the earlier one.
      std::lock_guard lock(w->mu_);
      // A path names the item on the caller's own connection; a bus name serves at the usual path.
      w->item_ = s.starts_with("/") ? std::pair{std::string(sender), s} : std::pair{s, std::string("/StatusNotifierItem")};
    }
    // Both methods get an empty reply, though a host's registration is not recorded. An item is
    // stored by now, so once its caller has the answer, item() shows it.
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* w = static_cast<StatusWatcher*>(self);
    const std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard lock(w->mu_);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    if (w->item_) g_variant_builder_add(&b, "s", (w->item_->first + w->item_->second).c_str());
    return g_variant_builder_end(&b);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool owned_ = false;
  GMainLoop* loop_ = nullptr;
  std::optional<std::pair<std::string, std::string>> item_;
  std::thread thread_;
};

}  // namespace pelimo::testing
