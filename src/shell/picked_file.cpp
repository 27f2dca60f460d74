/*
 * Turns a GFile into a PickedFile, copying the path GLib allocates before freeing it.
 */
#include "shell/picked_file.h"

namespace pelimo::shell {

platform::PickedFile picked_file(GFile* item) {
  platform::PickedFile picked;
  if (item == nullptr) return picked;
  if (gchar* path = g_file_get_path(item)) {
    picked.path = std::filesystem::path(path);
    g_free(path);
  }
  return picked;
}

}  // namespace pelimo::shell
