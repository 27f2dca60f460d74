#pragma once
// The application handle that every command and task receives: the shell for
// windows and events, the clock, the two executors and, from the end of the
// setup routine on, the shared state.
#include <atomic>
#include <filesystem>

#include <boost/asio/any_io_executor.hpp>

#include "util/clock.h"

namespace pelimo::platform {
class Shell;
}

namespace pelimo::app {

struct AppState;

struct App {
  platform::Shell& shell;
  Clock& clock;
  boost::asio::any_io_executor runtime;   // the async runtime (multi-thread scheduler)
  boost::asio::any_io_executor blocking;  // the pool for blocking work
  std::filesystem::path config_dir;       // the configuration folder
  std::atomic<AppState*> state{nullptr};  // set once the setup routine has built it

  // The shared state, or nullptr before the setup routine has built it.
  AppState* state_or_null() const { return state.load(std::memory_order_seq_cst); }
};

}  // namespace pelimo::app
