#pragma once
// Keeping a model loaded while it is in use: loading into the engine slot,
// the warm-up at the start of a private dictation, and the watcher thread
// that unloads the model after ten minutes without use.
#include <filesystem>
#include <functional>
#include <string_view>

#include "local/engine_slot.h"
#include "local/models.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::local {

// The watcher's time: the clock that last use is measured on, and the pause
// between two checks (one minute). Tests give a fake clock and a pause they
// control.
struct Residency {
  const Clock* clock = nullptr;
  std::function<void()> pause;
};

// The system's clock and a one-minute sleep.
const Residency& real_residency();

// With the slot's lock held by the caller: the slot's engine when it holds
// `model`, else a fresh load that replaces it. On failure the slot keeps
// what it held. The engine's last use becomes now either way.
Result<Engine*> engine_for(EngineSlot& slot, const std::filesystem::path& config_dir, const Model& model,
                           const Residency& residency);

// Loads (or touches) the model in the background of a starting dictation. An
// unknown or missing model does nothing; a failed load empties the slot and
// is otherwise silent.
void warm_up(const std::filesystem::path& config_dir, std::string_view model_id);
// The same for a given table row, slot and time.
void warm_up(const std::filesystem::path& config_dir, const Model& model, EngineSlot& slot, const Residency& residency);

// The watcher's body: every pause, drops the slot's engine once 600 whole
// seconds have passed since its last use, logs that, and ends. It also ends
// when it finds the slot empty.
void unload_when_unused(EngineSlot& slot, Residency residency);

}  // namespace pelimo::local
