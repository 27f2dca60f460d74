#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace pelimo::parallel {

void for_each_index(std::size_t count, std::size_t per_thread, std::size_t most_threads,
                    const std::function<void(std::size_t)>& work) {
  // Each thread takes the next item not yet taken, so a slow item never
  // holds up a fixed share of the rest.
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers =
      std::min({most_threads > 0 ? most_threads - 1 : 0, cores - 1, per_thread > 0 ? count / per_thread : 0});
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the threads already running share the rest
    }
  }
  run();
}

}  // namespace pelimo::parallel
