#pragma once
// The X CLIPBOARD selection for the paste service. A thread of its own holds
// its own connection and an unmapped window: it owns the selection while the
// program has put text there and answers other programs' requests for it
// (UTF8_STRING and plain strings, and for concealed entries the
// "x-kde-passwordManagerHint" target with the value "secret", which clipboard
// history tools honour). Callers on any thread wait for their operation only,
// never for GTK's main loop.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <deque>
#include <thread>

#include "platform/clipboard.h"

namespace pelimo::x11 {

class Clipboard final : public platform::Clipboard {
 public:
  Clipboard();
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  Result<std::optional<std::string>> read_text() override;
  Result<void> write_text(const std::string& text, bool concealed) override;
  Result<void> clear() override;
  std::optional<platform::Selection> selection() override;

  class Worker;

 private:
  // Runs `job` on the clipboard thread and waits for it.
  template <class T>
  T call(std::function<T(Worker&)> job);
  void post(std::function<void(Worker*)> job);
  void thread_main();

  std::mutex mu_;
  std::deque<std::function<void(Worker*)>> jobs_;
  int wake_fds_[2] = {-1, -1};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelimo::x11
