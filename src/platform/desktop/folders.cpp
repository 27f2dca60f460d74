#include "platform/desktop/folders.h"

#include <cstdlib>
#include <system_error>

namespace pelimo::desktop {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::filesystem::path config_dir(const std::filesystem::path& home) { return home / ".config" / BUNDLE_ID; }

std::filesystem::path autostart_dir(const std::filesystem::path& home) { return home / ".config" / "autostart"; }

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace pelimo::desktop
