/*
 * Turns recorded samples into text by running one engine over consecutive pieces of audio. The
 * short overload looks up the model and passes the shared slot and real residency to the full one.
 */
#include "local/transcribe.h"

#include "local/chunk_decoder.h"
#include "local/log_mel.h"

namespace pelimo::local {

namespace {
constexpr std::size_t kChunkSamples = 480'000;  // 30 s at 16 kHz
}

Result<std::string> transcribe(const std::filesystem::path& config_dir, std::string_view model_id,
                               std::span<const std::int16_t> samples, std::uint32_t rate, std::string_view language) {
  const Model* model = find_model(model_id);
  if (!model) return Error("Unknown speech model");
  return transcribe(config_dir, *model, samples, rate, language, engine_slot(), real_residency());
}

Result<std::string> transcribe(const std::filesystem::path& config_dir, const Model& model,
                               std::span<const std::int16_t> samples, std::uint32_t rate, std::string_view language,
                               EngineSlot& slot, const Residency& residency) {
  // Checked before locking, so a missing model is reported without waiting for a running
  // transcription.
  if (!installed(config_dir, model)) return Error("Download the on-device speech model in Settings first.");
  // Held until return, because every piece uses the slot's engine.
  std::lock_guard lock(slot.mu);
  auto engine = engine_for(slot, config_dir, model, residency);
  if (!engine) return engine.error();
  const auto audio = resample(samples, rate);
  std::string text;
  // 70 s of audio gives pieces of 30, 30 and 10 s; empty audio gives empty text. A failing piece
  // discards the text gathered so far.
  for (std::size_t at = 0; at < audio.size(); at += kChunkSamples) {
    const auto chunk = std::span(audio).subspan(at, std::min(kChunkSamples, audio.size() - at));
    auto piece = transcribe_chunk(**engine, chunk, language);
    if (!piece) return piece.error();
    if (piece->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *piece;
  }
  return text;
}

}  // namespace pelimo::local
