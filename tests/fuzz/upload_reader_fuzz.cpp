// Any bytes as an imported recording: the first byte picks the extension that
// hints the container (and decides whether its length is trusted), the rest is
// the file. Never a crash; every block but the last holds a second or more.
//
// PELIMO_FUZZ_EXTENSION=mkv (any of the extensions below) keeps one container
// for a whole run: the mutator then never changes the first byte, and inputs
// whose first byte picks another extension are skipped. Saved crashes keep
// their first byte, so they replay without the variable.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "notes/upload/reader.h"

namespace {

constexpr std::array<const char*, 13> extensions{"mp3",  "m4a", "mp4", "mov",  "m4v", "wav", "aac",
                                                 "flac", "ogg", "oga", "opus", "mkv", "webm"};

// The first byte PELIMO_FUZZ_EXTENSION fixes, if it is set. An unknown name
// stops the run rather than fuzzing everything unnoticed.
std::optional<unsigned char> fixed_first_byte() {
  static const std::optional<unsigned char> fixed = []() -> std::optional<unsigned char> {
    const char* wanted = std::getenv("PELIMO_FUZZ_EXTENSION");
    if (wanted == nullptr || *wanted == '\0') return std::nullopt;
    for (std::size_t i = 0; i < extensions.size(); ++i)
      if (std::string_view(wanted) == extensions[i]) return static_cast<unsigned char>(i);
    std::fprintf(stderr, "PELIMO_FUZZ_EXTENSION: unknown extension %s\n", wanted);
    std::abort();
  }();
  return fixed;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int /*seed*/) {
  const auto fixed = fixed_first_byte();
  if (!fixed) return LLVMFuzzerMutate(data, size, max_size);
  if (max_size < 2) return size;
  data[0] = *fixed;
  if (size == 0) size = 1;
  return 1 + LLVMFuzzerMutate(data + 1, size - 1, max_size - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  if (const auto fixed = fixed_first_byte(); fixed && data[0] % extensions.size() != *fixed) return 0;
  static const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::filesystem::path file =
      folder / ("pelimo-upload-fuzz-" + std::to_string(::getpid()) + "." + extensions[data[0] % extensions.size()]);
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  }
  auto reader = pelimo::upload::open(file);
  if (reader) {
    bool short_seen = false;
    for (int blocks = 0; blocks < 10'000; ++blocks) {
      auto block = reader->next();
      if (!block || !*block) break;
      FUZZ_CHECK(!short_seen);  // only the last block may be short
      FUZZ_CHECK(!(*block)->empty());
      if ((*block)->size() < pelimo::upload::BLOCK_SAMPLES) short_seen = true;
    }
    if (auto seconds = reader->duration()) FUZZ_CHECK(*seconds > 0);
  }
  std::remove(file.c_str());
  return 0;
}
