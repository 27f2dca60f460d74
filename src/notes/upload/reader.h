#pragma once
// Reads an imported audio or video file as blocks of 16 kHz mono 16-bit
// samples. The container is recognised by its content (the extension only
// breaks ties) among MP4/M4A/MOV/M4V, Matroska/WebM, Ogg, WAV, FLAC, MP3 and
// ADTS AAC; the first audio track is decoded (AAC, MP3, FLAC, Vorbis, ALAC,
// PCM, and Opus through libopus), mixed down to one channel and resampled.
// Blocking: callers run it off the async runtime.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/upload/resampler.h"
#include "util/error.h"

namespace pelimo::upload {

inline constexpr std::string_view CANT_OPEN = "Couldn't open that file.";
inline constexpr std::string_view CANT_READ = "Pelimo can't read the sound in this file. Try an MP3, M4A, WAV or MP4.";
inline constexpr std::string_view NO_SOUND = "This file has no sound to transcribe.";

inline constexpr std::size_t BLOCK_SAMPLES = 16'000;  // a block is at least one second, but the last
inline constexpr std::size_t BLOCK_RESERVE = 20'096;

using Block = std::vector<std::int16_t>;

class Reader {
 public:
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The length in seconds, when the container's word on it can be trusted.
  std::optional<double> duration() const { return duration_; }

  // The next block; nothing at the end of the recording; or the "can't read"
  // sentence. Damaged packets are skipped.
  Result<std::optional<Block>> next();

  struct State;

 private:
  friend Result<Reader> open(const std::filesystem::path& path);
  explicit Reader(std::unique_ptr<State> state, std::optional<double> duration);

  std::unique_ptr<State> state_;
  std::optional<double> duration_;
};

Result<Reader> open(const std::filesystem::path& path);

// The length in seconds found by decoding the whole file.
Result<double> measure(const std::filesystem::path& path);

// The lowered (ASCII) extension that hints the container and decides whether
// its duration is trusted; empty when there is none or it is not UTF-8.
std::string extension_hint(const std::filesystem::path& path);

}  // namespace pelimo::upload
