#pragma once
// Launch at login as an XDG autostart entry: "<home>/.config/autostart/
// app.pelimo.desktop", whose Exec line starts the program with "--background".
#include <filesystem>
#include <string>

#include "util/error.h"

namespace pelimo::desktop {

class Autostart {
 public:
  // `program` is the executable the entry starts.
  Autostart(std::filesystem::path home, std::filesystem::path program);

  std::filesystem::path entry_path() const;
  // Whether an entry exists (it may name an older copy of the program, which
  // enable() then replaces); an unreadable one reads as no.
  bool is_registered() const;
  // Writes the entry whole (temporary file, then rename).
  Result<void> enable() const;
  // Removes the entry; a missing entry is no error.
  Result<void> disable() const;

  // The text of the entry.
  std::string entry_text() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path program_;
};

// One argument quoted for an Exec line of a desktop entry: inside double
// quotes, with `"`, `` ` ``, `$` and `\` escaped, then `\` and `%` doubled as
// the key's own escaping requires.
std::string quote_exec_arg(const std::string& arg);

}  // namespace pelimo::desktop
