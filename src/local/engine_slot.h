#pragma once
// The process-wide slot of the loaded speech model: at most one model is
// loaded at a time, and whoever transcribes, loads, unloads or removes a
// model does so under the slot's lock.
#include <mutex>
#include <optional>
#include <string>

namespace pelimo::local {

// A loaded speech model, known by the identifier of the table row it was
// loaded for.
struct Engine {
  std::string model;
};

struct EngineSlot {
  std::mutex mu;
  std::optional<Engine> engine;
};

// The one slot of the process. It is never destroyed, so a thread still
// running at exit can take its lock.
EngineSlot& engine_slot();

}  // namespace pelimo::local
