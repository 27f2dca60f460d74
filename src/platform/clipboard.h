#pragma once
// The desktop clipboard, plain text only. The X11 implementation is in
// x11/clipboard.h.
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace pelimo::platform {

// What a window has selected, as the desktop publishes it without any key
// (X11's PRIMARY selection).
struct Selection {
  bool owned = false;          // some window has something selected
  std::string text;            // what it is
  std::int64_t owner_pid = 0;  // the process of that window; 0 when unknown
};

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
  // The published selection; nothing when this desktop cannot tell.
  virtual std::optional<Selection> selection() { return std::nullopt; }
};

}  // namespace pelimo::platform
