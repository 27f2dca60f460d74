#pragma once
// The on-device transcription of one dictation: the model loaded (or reused)
// in the engine slot, the audio resampled to 16 kHz and decoded in pieces of
// 30 s, the pieces' texts joined with single spaces.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "local/engine_slot.h"
#include "local/models.h"
#include "local/residency.h"
#include "util/error.h"

namespace pelimo::local {

// Blocks for the whole transcription, holding the slot's lock; never call it
// on a worker thread of the async runtime.
Result<std::string> transcribe(const std::filesystem::path& config_dir, std::string_view model_id,
                               std::span<const std::int16_t> samples, std::uint32_t rate, std::string_view language);
// The same for a given table row, slot and time.
Result<std::string> transcribe(const std::filesystem::path& config_dir, const Model& model,
                               std::span<const std::int16_t> samples, std::uint32_t rate, std::string_view language,
                               EngineSlot& slot, const Residency& residency);

}  // namespace pelimo::local
