/*
 * Runs coroutines on a set of io_context threads and blocking jobs on a pool of their own, so that
 * slow calls do not hold up the scheduler. The workers start in the constructor, and the work
 * guard keeps them waiting even when nothing is queued, until stop() ends both sides.
 */
#pragma once
// The async runtime: a multi-thread scheduler for tasks and commands, and a
// separate pool for blocking work (clipboard, synthetic keys, file dialogs...).
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace pelimo::app {

class Runtime {
 public:
  // hardware_concurrency() may return 0 when the count is unknown; the lower bound then gives 2
  // workers, while 8 cores give 8.
  explicit Runtime(unsigned worker_threads = std::max(2u, std::thread::hardware_concurrency()),
                   unsigned blocking_threads = 8)
      : io_(static_cast<int>(worker_threads)), work_(io_.get_executor()), blocking_(blocking_threads) {
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() { stop(); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Handlers still queued are abandoned, not drained. Calling it again is harmless, as the
  // destructor does after an explicit stop. It must not be called from a worker, because a thread
  // cannot join itself.
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace pelimo::app
