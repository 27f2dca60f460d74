#pragma once
// What an Opus packet announces in its table-of-contents byte: how many
// samples per channel, at 48 kHz, it decodes to.
#include <cstdint>
#include <span>

namespace pelimo::upload {

// The announced samples of one packet; 0 for an empty packet and for a code-3
// packet without its frame-count byte.
std::uint32_t opus_packet_samples(std::span<const std::uint8_t> packet);

}  // namespace pelimo::upload
