#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's
// redirect at the end of a sign-in. It answers only a request for "/" that
// carries "code" or "error"; anything else (an icon, a stray request) gets
// 404 and the wait goes on.
#include <chrono>
#include <string>

#include "util/error.h"

namespace pelimo::calendar {

class RedirectListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses; fails with the system's text.
  static Result<RedirectListener> open();

  RedirectListener(RedirectListener&& other) noexcept;
  RedirectListener& operator=(RedirectListener&&) = delete;
  RedirectListener(const RedirectListener&) = delete;
  ~RedirectListener();

  unsigned short port() const { return port_; }
  void close();

 private:
  friend Result<std::string> wait_for_code(RedirectListener&, const std::string&, std::chrono::milliseconds);
  RedirectListener(int fd, unsigned short port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Blocks until the redirect arrives and answers its "code" when its "state"
// is `state`; fails with "Sign-in was cancelled." for a wrong state or a
// provider's error, with "Sign-in timed out. Try connecting again." once
// `patience` has passed without a redirect. The listener is closed on return.
Result<std::string> wait_for_code(RedirectListener& listener, const std::string& state,
                                  std::chrono::milliseconds patience = std::chrono::seconds(300));

}  // namespace pelimo::calendar
