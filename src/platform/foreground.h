#pragma once
// The frontmost application. The X11 implementation is in x11/foreground.h.
#include <cstdint>
#include <optional>
#include <string>

namespace pelimo::platform {

struct FrontApp {
  std::int64_t pid = 0;
  std::string name;   // what the user knows the application by
  std::string title;  // the focused window's title
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // The frontmost application, nullopt when there is none.
  virtual std::optional<FrontApp> front() = 0;
  // Brings the application with this process id to the front; false when it
  // has no window.
  virtual bool activate(std::int64_t pid) = 0;
};

}  // namespace pelimo::platform
