/*
 * Keeps one process-wide logger behind a mutex and passes messages to it.
 */
#include "shell/log_hook.h"

#include <mutex>

namespace pelimo::shell {

namespace {
std::mutex mu;
std::function<void(std::string_view)>& logger_slot() {
  static std::function<void(std::string_view)> slot;
  return slot;
}
}  // namespace

void set_logger(std::function<void(std::string_view)> logger) {
  std::lock_guard lock(mu);
  logger_slot() = std::move(logger);
}

void log(std::string_view message) {
  std::function<void(std::string_view)> fn;
  {
    std::lock_guard lock(mu);
    // Copied so the call runs unlocked; a logger may call log() or set_logger() without deadlock.
    fn = logger_slot();
  }
  if (fn) fn(message);
}

}  // namespace pelimo::shell
