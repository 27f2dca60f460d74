#pragma once
// The desktop clipboard, plain text only. The X11 implementation is in
// x11/clipboard.h.
#include <optional>
#include <string>

#include "util/error.h"

namespace pelimo::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, nullopt when it holds none; an error when the
  // clipboard cannot be reached at all.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Puts text on the clipboard; `concealed` keeps it out of clipboard-history tools.
  virtual Result<void> write_text(const std::string& text, bool concealed) = 0;
  // Empties the clipboard.
  virtual Result<void> clear() = 0;
};

}  // namespace pelimo::platform
