/*
 * Computes a packet's length from its first byte, or two, without decoding: frame count times
 * frame size.
 */
#include "notes/upload/opus_packet.h"

namespace pelimo::upload {

namespace {

std::uint32_t frame_size(std::uint8_t config) {
  if (config < 12) {
    constexpr std::uint32_t silk[] = {480, 960, 1'920, 2'880};
    return silk[config % 4];
  }
  if (config < 16) return config % 2 == 0 ? 480 : 960;
  constexpr std::uint32_t celt[] = {120, 240, 480, 960};
  return celt[config % 4];
}

}  // namespace

// For example, 0x78 is configuration 15 with code 0, so one frame of 960 samples; 0xFB 0x03 is
// configuration 31 with three frames, 2880.
std::uint32_t opus_packet_samples(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return 0;
  const std::uint8_t toc = packet[0];
  std::uint32_t frames = 0;
  switch (toc & 0x3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default:
      if (packet.size() < 2) return 0;
      frames = packet[1] & 0x3f;
  }
  return frames * frame_size(static_cast<std::uint8_t>(toc >> 3));
}

}  // namespace pelimo::upload
