#pragma once
// Work spread over a few short-lived threads for a caller that waits for all
// of it: reading or searching many files at once.
#include <cstddef>
#include <functional>

namespace pelimo::parallel {

// Calls work(i) for every i below `count`, each exactly once, on the calling
// thread and on up to `most_threads - 1` helper threads (one for each
// `per_thread` items, never more than the machine's cores); returns when all
// calls have returned. When no thread can be started the caller does it all.
void for_each_index(std::size_t count, std::size_t per_thread, std::size_t most_threads,
                    const std::function<void(std::size_t)>& work);

}  // namespace pelimo::parallel
