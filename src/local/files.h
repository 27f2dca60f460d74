#pragma once
// Removing a downloaded model.
#include <filesystem>

#include "local/models.h"
#include "util/error.h"

namespace pelimo::local {

// Empties the engine slot (waiting while a transcription or a load holds it),
// whichever model it held, then deletes models/<identifier> with everything
// in it. A folder that does not exist is no error.
Result<void> remove(const std::filesystem::path& config_dir, const Model& model);

}  // namespace pelimo::local
