#pragma once
// The detached threads on which captures run.
#include <functional>

#include "util/error.h"

namespace pelimo::audio {

// Runs `body` on a detached thread named `name` (the system shows its first
// 15 characters). An exception ends the thread quietly: whoever waits for its
// report then finds the report missing. Fails with the system's error when no
// thread can be started.
Result<void> spawn_detached(const char* name, std::function<void()> body);

}  // namespace pelimo::audio
