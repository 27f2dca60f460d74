/*
 * Opens links and shows files through GIO and the desktop's own services. reveal_file first asks
 * the file manager over the session bus to show the file, and falls back to opening its parent
 * folder when the bus or the call fails. Both functions block the calling thread.
 */
#include "platform/desktop/opener.h"

#include <gio/gio.h>

namespace pelimo::desktop {

namespace {

// Takes ownership of err: the message is copied before the error is freed.
Error take_error(GError* err, const char* fallback) {
  std::string msg = err != nullptr && err->message != nullptr ? err->message : fallback;
  if (err != nullptr) g_error_free(err);
  return Error(msg);
}

}  // namespace

Result<void> open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err))
    return take_error(err, "no application opens this address").context("couldn't open the link");
  return {};
}

Result<void> reveal_file(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string file_uri = uri;
  g_free(uri);

  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus != nullptr) {
    // The "^as" format reads a string array up to its null end marker.
    const gchar* uris[] = {file_uri.c_str(), nullptr};
    // The call waits at most 5000 ms for an answer.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  // GLib expects an error pointer to be null before it is passed on again, so it is freed and
  // reset.
  if (err != nullptr) g_error_free(err);
  err = nullptr;

  // No file manager service: open the folder instead.
  GFile* dir = g_file_new_for_path(path.parent_path().c_str());
  gchar* dir_uri = g_file_get_uri(dir);
  g_object_unref(dir);
  bool ok = g_app_info_launch_default_for_uri(dir_uri, nullptr, &err);
  g_free(dir_uri);
  if (!ok) return take_error(err, "no file manager").context("couldn't show the file");
  return {};
}

}  // namespace pelimo::desktop
