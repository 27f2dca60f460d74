/*
 * Both functions work on raw descriptors and end in fsync, which makes the written data durable.
 */
#include "util/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pelimo::durable {

int write_all_synced(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves a tail, which the next round sends.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty path means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace pelimo::durable
