/*
 * Deletes a model's folder after unloading the engine, so a loaded model doesn't outlive the files
 * it came from.
 */
#include "local/files.h"

#include <mutex>
#include <system_error>

#include "local/engine_slot.h"

namespace pelimo::local {

Result<void> remove(const std::filesystem::path& config_dir, const Model& model) {
  {
    auto& slot = engine_slot();
    std::lock_guard lock(slot.mu);
    slot.engine.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(model_dir(config_dir, model), ec);
  if (ec) return Error(ec.message());
  return ok();
}

}  // namespace pelimo::local
