#pragma once
// A loaded speech model: the weights, the tokenizer and the mel filter bank,
// which never change once loaded. What one transcription changes (its
// buffers and the decoder's caches) lives in a run state beside it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "local/models.h"
#include "local/tokenizer.h"
#include "local/whisper_run.h"
#include "local/whisper_weights.h"
#include "util/error.h"

namespace pelimo::local {

struct Engine {
  std::string model;  // the identifier of the table row it was loaded for
  WhisperWeights weights;
  Tokenizer tokenizer;
  std::vector<float> filters;  // num_mel_bins × 201
  std::chrono::steady_clock::time_point last_use;
  // What transcriptions change: the features and the decoder's caches. Kept
  // with the engine so that its buffers are reused from chunk to chunk.
  RunState run;
};

// Reads config.json, tokenizer.json and model.safetensors from
// models/<identifier> under the configuration folder, maps and checks the
// weights and computes the filter bank. `now` becomes the last use.
Result<Engine> load_engine(const std::filesystem::path& config_dir, const Model& model,
                           std::chrono::steady_clock::time_point now);

}  // namespace pelimo::local
