#pragma once
// The frontmost application through the window manager's EWMH hints: the
// active window, its process id, its title, and its name from the desktop
// entry that matches its WM_CLASS (else the class itself).
#include <map>
#include <memory>
#include <mutex>

#include "platform/foreground.h"

namespace pelimo::x11 {

class Connection;

class Foreground final : public platform::Foreground {
 public:
  Foreground();
  ~Foreground() override;
  std::optional<platform::FrontApp> front() override;
  // Asks the window manager to activate the newest window of `pid`.
  bool activate(std::int64_t pid) override;

 private:
  bool ensure();
  std::string app_name(unsigned long window);

  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
  std::map<std::string, std::string> names_;  // by "instance/class"
};

}  // namespace pelimo::x11
