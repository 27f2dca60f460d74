/*
 * Finds an application's display name by scanning the .desktop files of a list of folders. Each
 * file is reduced to its name and window class, which are compared in lower case with the window's
 * class and instance. A window class match ends the search at once, while a file name match is
 * only remembered until the remaining folders have been read.
 */
#include "platform/x11/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace pelimo::x11 {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Entry {
  std::string name;
  std::string wm_class;
};

// The unlocalised Name and the StartupWMClass of the [Desktop Entry] group.
std::optional<Entry> read_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Entry e;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // The first Name wins, but the last StartupWMClass does. A localised key such as "Name[de]"
    // equals neither and is passed over.
    if (key == "Name" && e.name.empty()) e.name = value;
    else if (key == "StartupWMClass") e.wm_class = value;
  }
  if (e.name.empty()) return std::nullopt;
  return e;
}

}  // namespace

std::vector<fs::path> application_folders() {
  std::vector<fs::path> out;
  if (const char* home = std::getenv("HOME"); home && *home) out.push_back(fs::path(home) / ".local/share/applications");
  out.emplace_back("/usr/local/share/applications");
  out.emplace_back("/usr/share/applications");
  return out;
}

std::optional<std::string> desktop_entry_name(const std::vector<fs::path>& folders, const std::string& res_name,
                                              const std::string& res_class) {
  const std::string want_class = lower(res_class), want_name = lower(res_name);
  // The empty check keeps an entry without a StartupWMClass from matching a window whose class or
  // instance is empty.
  auto wanted = [&](const std::string& s) { return !s.empty() && (s == want_class || s == want_name); };
  std::optional<std::string> by_file;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> files;
    // A folder that is missing or cannot be read sets ec and ends the loop instead of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    // Directory iteration has no specified order; sorting makes the choice between several
    // matching files repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      auto entry = read_entry(p);
      if (!entry) continue;
      if (wanted(lower(entry->wm_class))) return entry->name;
      // The first file name match stays, so earlier folders win, yet later files are still read
      // for a class match.
      if (by_file) continue;
      const std::string stem = lower(p.stem().string());
      const auto dot = stem.rfind('.');
      // For "org.example.Viewer.desktop" the stem is "org.example.viewer" and the part after its
      // last dot "viewer"; either may match.
      if (wanted(stem) || (dot != std::string::npos && wanted(stem.substr(dot + 1)))) by_file = entry->name;
    }
  }
  return by_file;
}

}  // namespace pelimo::x11
