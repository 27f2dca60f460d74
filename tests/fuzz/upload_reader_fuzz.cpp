// Any bytes as an imported recording: the first byte picks the extension that
// hints the container (and decides whether its length is trusted), the rest is
// the file. Never a crash; every block but the last holds a second or more.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "notes/upload/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const std::array<const char*, 13> extensions{"mp3", "m4a", "mp4", "mov", "m4v", "wav", "aac",
                                                      "flac", "ogg", "oga", "opus", "mkv", "webm"};
  if (size == 0) return 0;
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
