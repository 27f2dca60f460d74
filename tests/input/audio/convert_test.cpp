/*
 * Pins down the arithmetic that turns device samples into 16-bit mono. Samples are converted to 16
 * bits first, and then each frame's channels are summed and divided with truncation toward zero.
 * The order shows in the result: -1.0 and 0.5 become -32767 and 16383, whose half sum is -8192,
 * where averaging the floats first would give -8191. Raw bytes take the same path once they are
 * split into whole samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/audio/convert.h"

namespace pelimo::audio {
namespace {

TEST(SampleConversion, EachFormatMapsToSixteenBits) {
  struct F32Case { float in; std::int16_t out; };
  // Floats scale by 32767 and truncate, so 0.5 gives 16383 from 16383.5. Values beyond ±1 are
  // clamped, which keeps -32768 out of reach, and NaN becomes silence.
  for (auto c : {F32Case{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {2.0f, 32767},
                 {-7.5f, -32767}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0.0f, 0}})
    EXPECT_EQ(to_i16(c.in), c.out) << c.in;

  struct I32Case { std::int32_t in; std::int16_t out; };
  // The upper 16 bits are kept, which rounds down: -1 stays -1, where a division by 65536 would
  // give 0.
  for (auto c : {I32Case{32767 * 65536, 32767}, {-1, -1}, {65535, 0}, {std::numeric_limits<std::int32_t>::min(), -32768}})
    EXPECT_EQ(to_i16(c.in), c.out) << c.in;

  struct U16Case { std::uint16_t in; std::int16_t out; };
  for (auto c : {U16Case{0, -32768}, {32768, 0}, {65535, 32767}}) EXPECT_EQ(to_i16(c.in), c.out) << c.in;

  EXPECT_EQ(to_i16(std::int16_t{-1234}), -1234);
}

TEST(SampleConversion, FramesAreAveragedWithTruncationAndShortLastFrame) {
  // Five stereo samples: two whole pairs and a lone third sample, still divided by 2.
  EXPECT_EQ(fold_to_mono(std::span<const std::int16_t>(std::vector<std::int16_t>{1000, -3, -1, 0, 7}), 2),
            (Chunk{498, 0, 3}));
  // Three channels, negative sums truncate toward zero.
  EXPECT_EQ(fold_to_mono(std::span<const std::int16_t>(std::vector<std::int16_t>{-1, -1, 0, 3, 3, 4}), 3),
            (Chunk{0, 3}));
  // Full-scale stereo float folds without overflow.
  EXPECT_EQ(fold_to_mono(std::span<const float>(std::vector<float>{1.0f, 1.0f, -1.0f, 0.5f}), 2),
            (Chunk{32767, -8192}));
  // Mono passes through the conversion only.
  EXPECT_EQ(fold_to_mono(std::span<const std::uint16_t>(std::vector<std::uint16_t>{0, 65535}), 1),
            (Chunk{-32768, 32767}));
}

TEST(SampleConversion, RawBytesIgnoreATrailingPartialSample) {
  std::vector<std::int32_t> samples{65536 * 10, 65536 * 20};
  // Eleven bytes hold two whole 4-byte samples and three bytes of a third, which must add nothing
  // to the output.
  std::vector<std::byte> bytes(sizeof(std::int32_t) * 2 + 3);
  std::memcpy(bytes.data(), samples.data(), sizeof(std::int32_t) * 2);
  EXPECT_EQ(fold_bytes_to_mono<std::int32_t>(bytes, 1), (Chunk{10, 20}));
  // An unaligned buffer reads the same.
  std::vector<std::byte> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  EXPECT_EQ(fold_bytes_to_mono<std::int32_t>(std::span<const std::byte>(shifted).subspan(1), 2), (Chunk{15}));
}

}  // namespace
}  // namespace pelimo::audio
