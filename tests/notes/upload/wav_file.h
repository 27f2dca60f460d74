#pragma once
// Small files for the import tests: raw bytes and 16-bit PCM WAV files.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace pelimo::testing {

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The 44-byte header of a 16-bit PCM WAV file whose data is `data_bytes` long.
inline std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> b;
  auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&b](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&b](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
  };
  tag("RIFF");
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  tag("data");
  u32(data_bytes);
  return b;
}

// A WAV file of interleaved frames.
inline void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                      const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> b = wav_header(rate, channels, static_cast<std::uint32_t>(pcm.size() * 2));
  for (auto s : pcm) {
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s)));
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  write_bytes(path, b);
}

}  // namespace pelimo::testing
