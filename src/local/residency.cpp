/*
 * Fills an engine slot on demand and empties it again after disuse. Callers load or touch the
 * engine under the slot's lock, which renews its last use; each successful load makes sure a
 * detached watcher thread is running. The watcher takes the same lock for its checks, so it cannot
 * drop an engine while a caller holds the lock.
 */
#include "local/residency.h"

#include <thread>

#include "util/log.h"

namespace pelimo::local {

namespace {

using std::chrono::seconds;

// A successful load starts the slot's watcher unless one runs already; the
// flag changes only under the slot's lock, so at most one watcher runs.
void start_watcher(EngineSlot& slot, const Residency& residency) {
  // exchange returns the previous value, so only the caller that turns false into true starts a
  // thread. The thread is detached and refers to the slot, which must outlive it; `residency` is
  // copied.
  if (slot.watching.exchange(true)) return;
  std::thread(unload_when_unused, std::ref(slot), residency).detach();
}

Result<Engine> load(EngineSlot& slot, const std::filesystem::path& config_dir, const Model& model,
                    const Residency& residency) {
  auto engine = load_engine(config_dir, model, residency.clock->steady_now());
  if (engine) start_watcher(slot, residency);
  return engine;
}

}  // namespace

const Residency& real_residency() {
  static const Residency r{&SystemClock::instance(), [] { std::this_thread::sleep_for(seconds(60)); }};
  return r;
}

Result<Engine*> engine_for(EngineSlot& slot, const std::filesystem::path& config_dir, const Model& model,
                           const Residency& residency) {
  // Loading finishes before the slot is touched, so an error return leaves the previous engine in
  // place.
  if (!slot.engine || slot.engine->model != model.id) {
    auto engine = load(slot, config_dir, model, residency);
    if (!engine) return engine.error();
    slot.engine.reset();  // drop the old mapping before holding the new one
    slot.engine.emplace(std::move(engine).value());
  }
  slot.engine->last_use = residency.clock->steady_now();
  return &*slot.engine;
}

void warm_up(const std::filesystem::path& config_dir, std::string_view model_id) {
  if (const Model* model = find_model(model_id)) warm_up(config_dir, *model, engine_slot(), real_residency());
}

void warm_up(const std::filesystem::path& config_dir, const Model& model, EngineSlot& slot,
             const Residency& residency) {
  if (!installed(config_dir, model)) return;
  std::lock_guard lock(slot.mu);
  if (slot.engine && slot.engine->model == model.id) {
    slot.engine->last_use = residency.clock->steady_now();
    return;
  }
  // Unlike engine_for, this empties the slot before loading, so the old and new engines are never
  // held together.
  slot.engine.reset();
  auto engine = load(slot, config_dir, model, residency);
  if (engine) slot.engine.emplace(std::move(engine).value());
}

void unload_when_unused(EngineSlot& slot, Residency residency) {
  for (;;) {
    // The pause comes before the lock is taken, so the slot stays free for callers meanwhile.
    residency.pause();
    std::lock_guard lock(slot.mu);
    // The cast cuts off fractions: 599.9 seconds count as 599 and keep the engine.
    if (slot.engine &&
        std::chrono::duration_cast<seconds>(residency.clock->steady_now() - slot.engine->last_use) < seconds(600))
      continue;
    if (slot.engine) {
      slot.engine.reset();
      log::write("private mode: on-device model unloaded after 10 minutes unused");
    }
    // Cleared while the lock is still held, so the next load under it sees no watcher and starts a
    // new one.
    slot.watching = false;
    return;
  }
}

}  // namespace pelimo::local
