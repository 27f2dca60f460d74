#pragma once
// The process-wide slot of the loaded speech model: at most one model is
// loaded at a time, and whoever transcribes, loads, unloads or removes a
// model does so under the slot's lock.
#include <atomic>
#include <mutex>
#include <optional>

#include "local/engine.h"

namespace pelimo::local {

struct EngineSlot {
  std::mutex mu;
  std::optional<Engine> engine;
  // True while an unload watcher runs for this slot; changed only under `mu`.
  std::atomic<bool> watching{false};
};

// The one slot of the process. It is never destroyed, so a thread still
// running at exit can take its lock.
EngineSlot& engine_slot();

}  // namespace pelimo::local
