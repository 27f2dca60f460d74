/*
 * Turns launch at login on and off by writing or removing one desktop entry under the given home
 * folder. Nothing is cached: each call works on the file itself, so changes made outside the
 * program are seen. The program path passes through quote_exec_arg before it enters the Exec line.
 */
#include "platform/desktop/autostart.h"

#include <fstream>
#include <system_error>

#include "platform/desktop/folders.h"

namespace pelimo::desktop {

namespace fs = std::filesystem;

Autostart::Autostart(fs::path home, fs::path program) : home_(std::move(home)), program_(std::move(program)) {}

// The identifier already ends in ".desktop".
fs::path Autostart::entry_path() const { return autostart_dir(home_) / BUNDLE_ID; }

std::string quote_exec_arg(const std::string& arg) {
  // Quoting rules of the Exec key, then the general escaping of string values.
  std::string quoted = "\"";
  // Two passes, in this order: a$b% first becomes "a\$b%" and then "a\\$b%%". A single backslash
  // in the path ends up as four.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

std::string Autostart::entry_text() const {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=Pelimo\n";
  text += "Exec=" + quote_exec_arg(program_.string()) + " --background\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool Autostart::is_registered() const {
  std::ifstream in(entry_path());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return true;
  return false;
}

Result<void> Autostart::enable() const {
  std::error_code ec;
  fs::create_directories(autostart_dir(home_), ec);
  if (ec) return Error("couldn't create the autostart folder").context("couldn't turn on launch at login");
  const fs::path target = entry_path();
  fs::path tmp = target;
  // The temporary file sits in the same folder, so the rename stays within one file system and
  // replaces an old entry in one step.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry_text();
    // Closing before the check flushes the buffer, so a write that fails only then, as on a full
    // disk, is caught too.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return Error("couldn't write the autostart entry").context("couldn't turn on launch at login");
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return Error("couldn't write the autostart entry").context("couldn't turn on launch at login");
  }
  return {};
}

Result<void> Autostart::disable() const {
  std::error_code ec;
  // A missing file makes remove() return false without setting ec, so turning off twice succeeds.
  fs::remove(entry_path(), ec);
  if (ec) return Error(ec.message()).context("couldn't turn off launch at login");
  return {};
}

}  // namespace pelimo::desktop
