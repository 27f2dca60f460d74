/*
 * Derives the program's folders from the home path and finds the running executable. The functions
 * only build or read paths; they create no folder and do not check that the result exists.
 */
#include "platform/desktop/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace pelimo::desktop {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::filesystem::path config_dir(const std::filesystem::path& home) { return home / ".config" / BUNDLE_ID; }

std::filesystem::path autostart_dir(const std::filesystem::path& home) { return home / ".config" / "autostart"; }

namespace {

// The value of `XDG_DOCUMENTS_DIR="..."` in the user-dirs file, with "$HOME"
// expanded; none when the line is missing or its value is of another form.
std::optional<std::filesystem::path> user_dirs_documents(const std::filesystem::path& home) {
  std::ifstream in(home / ".config" / "user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    // The key ends in a quote itself, so the length check makes sure that the last character is a
    // separate closing quote.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // Dropping the six characters of "$HOME/" leaves a relative path: "$HOME/Docs" becomes "Docs"
    // under home. The first well-formed line decides, even when its value is refused below.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with('/')) return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path documents_dir(const std::filesystem::path& home) {
  if (auto configured = user_dirs_documents(home)) return *configured;
  return home / "Documents";
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  // On Linux this link points to the binary of the calling process.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace pelimo::desktop
