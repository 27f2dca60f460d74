/*
 * Checks the step from float audio at an input rate to 16-bit samples at 16 kHz, and the sample
 * count that an Opus packet announces. The ratio given to a Resampler is input rate over output
 * rate, so 3.0 stands for 48 kHz and 0.5 for 8 kHz. A Resampler keeps unfinished input between
 * pushes and appends to the caller's vector, so pushes must go to one object in order. The packet
 * check is independent of it and keeps no state.
 */
#include "notes/upload/resampler.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "notes/upload/opus_packet.h"

namespace pelimo::upload {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (auto& s : out) s = dist(gen);
  return out;
}

TEST(Resampler, OutputDoesNotDependOnHowTheInputIsSplit) {
  for (double ratio : {3.0, 2.75625, 0.5, 1.0, 22'050.0 / 16'000.0}) {
    const auto input = noise(20'000, 7);
    std::vector<std::int16_t> whole;
    Resampler(ratio).push(input, whole);

    std::vector<std::int16_t> pieces;
    Resampler split(ratio);
    std::mt19937 gen(11);
    std::size_t at = 0;
    while (at < input.size()) {
      // The draw can be 0, so empty pushes are covered too, and the minimum keeps the last piece
      // inside the input.
      const std::size_t n = std::min<std::size_t>(gen() % 700, input.size() - at);
      split.push(std::span<const float>(input).subspan(at, n), pieces);
      at += n;
    }
    EXPECT_EQ(pieces, whole) << "ratio " << ratio;
  }
}

TEST(Resampler, AveragesThreeSamplesAt48kHz) {
  std::vector<std::int16_t> out;
  Resampler r(3.0);
  // Seven samples fill two windows of three and leave 0.5 waiting. The two samples pushed later
  // complete the third window, whose mean of 0.5 gives 16383.5, cut to 16383.
  r.push(std::vector<float>{0.3f, 0.6f, 0.9f, -0.3f, -0.3f, 0.0f, 0.5f}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 19'660);  // 0.6 * 32767, truncated
  EXPECT_EQ(out[1], -6'553);  // -0.2 * 32767, truncated toward zero
  r.push(std::vector<float>{0.5f, 0.5f}, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], 16'383);  // the window joins across pushes
}

TEST(Resampler, OneSecondAt44100GivesOneSecondAt16k) {
  std::vector<std::int16_t> out;
  Resampler(44'100.0 / 16'000.0).push(std::vector<float>(44'100, 0.25f), out);
  // 2.75625 has no exact binary form, so rounding may move the last window across the end of the
  // input; one sample either way is accepted.
  EXPECT_NEAR(static_cast<double>(out.size()), 16'000.0, 1.0);
}

TEST(Resampler, EightKilohertzRepeatsEachSample) {
  std::vector<std::int16_t> out;
  Resampler(0.5).push(std::vector<float>{0.5f, -0.5f, 0.25f}, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{16'383, 16'383, -16'383, -16'383, 8'191, 8'191}));
}

// Scaling by 32767 on both sides means -32768 is never the result for -1.0, and larger input is
// clamped instead of wrapping.
TEST(Resampler, FullScaleIsSymmetric) {
  EXPECT_EQ(to_pcm16(1.0f), 32'767);
  EXPECT_EQ(to_pcm16(-1.0f), -32'767);
  EXPECT_EQ(to_pcm16(4.0f), 32'767);
  EXPECT_EQ(to_pcm16(-4.0f), -32'767);
}

TEST(OpusPacket, AnnouncedSamplesFollowTheTableOfContents) {
  struct Case {
    std::vector<std::uint8_t> packet;
    std::uint32_t samples;
  };
  // The top five bits of the first byte are the config and the low two the frame count code.
  // Samples are counted at 48 kHz, so 10 ms is 480: 0x61 is config 12 with code 1, two frames,
  // 960.
  const Case cases[] = {
      {{}, 0},
      {{0x00}, 480},           // config 0 (SILK 10 ms), one frame
      {{0x18}, 2'880},         // config 3 (SILK 60 ms)
      {{0x61}, 960},           // config 12 (hybrid 10 ms), two frames
      {{0x6a}, 1'920},         // config 13 (hybrid 20 ms), two frames
      {{0xf8}, 960},           // config 31 (CELT 20 ms)
      {{0x83}, 0},             // code 3 without its count byte
      {{0x83, 0x05}, 600},     // config 16 (CELT 2.5 ms) x 5
      {{0xfb, 0x3f}, 60'480},  // 63 frames of 20 ms: more than a packet may hold
  };
  for (const auto& c : cases) EXPECT_EQ(opus_packet_samples(c.packet), c.samples);
}

}  // namespace
}  // namespace pelimo::upload
