/*
 * Checks the rate converter, which averages boxes of input samples into one output each and
 * truncates toward zero. Box edges are multiples of the rate ratio rounded down. Samples of an
 * unfinished box and the fractional read position are carried to the next push, so one converter
 * has to see a stream's chunks in order.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "input/audio/downsampler.h"

namespace pelimo::audio {
namespace {

using Samples = std::vector<std::int16_t>;

TEST(Downsampler, ThreeToOneKeepsTheRemainderAcrossPushes) {
  Downsampler d(48000, 16000);
  EXPECT_EQ(d.rate_ratio(), 3.0);
  Samples s{3, 4, 5, 10, 10, 11, -1, -1, 0, 100};
  EXPECT_EQ(d.push(s), (Samples{4, 10, 0}));  // (-1 + -1 + 0) / 3 truncates to 0
  EXPECT_EQ(d.pending_samples(), (Samples{100}));
  // The position counts from the first pending sample, so it is 0 here; the next push completes
  // that box as (100 + 200 + 300) / 3 = 200.
  EXPECT_EQ(d.read_pos(), 0.0);
  EXPECT_EQ(d.push({200, 300, 7, 8, 9}), (Samples{200, 8}));
  EXPECT_TRUE(d.pending_samples().empty());
}

TEST(Downsampler, FortyFourPointOneUsesBoxesOfTwoOrThree) {
  Downsampler d(44100, 16000);
  Samples s(13);
  std::iota(s.begin(), s.end(), 0);
  // The values run 1, 11, 21 and so on, so the first box averages 1 and 11 to 6, and the second
  // 21, 31 and 41 to 31.
  for (auto& x : s) x = static_cast<std::int16_t>(x * 10 + 1);
  // Boxes [0,2) [2,5) [5,8) [8,11) [11,13).
  EXPECT_EQ(d.push(s), (Samples{6, 31, 61, 91, 116}));
  EXPECT_TRUE(d.pending_samples().empty());
  // Five boxes end at 13.78125 but only 13 samples were used; the 0.78125 left over keeps later
  // edges from drifting.
  EXPECT_NEAR(d.read_pos(), 5 * 2.75625 - 13, 1e-9);
}

TEST(Downsampler, EqualRatesPassEverythingAndKeepNothing) {
  Downsampler d(16000, 16000);
  Samples s{1, -2, 3};
  EXPECT_EQ(d.push(s), s);
  EXPECT_TRUE(d.pending_samples().empty());
  EXPECT_EQ(d.push({}), Samples{});
}

// Holds for ratios that floats represent exactly; others may move a box edge
// by rounding, as the read position is carried from push to push.
TEST(Downsampler, OutputDoesNotDependOnHowTheInputIsChunked) {
  Samples input(1000);
  // Repeatable values from -10000 to 10000. Small remainders wrap in the unsigned subtraction, and
  // the cast makes them negative again: i = 1 gives 7919 - 10000 = -2081.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>((i * 7919) % 20001 - 10000);
  for (std::uint32_t rate : {48000u, 32000u, 96000u, 8000u}) {
    Downsampler whole(rate, 16000);
    Samples expected = whole.push(input);
    // Steps of 1 and 2 split boxes, and 7 and 480 leave a shorter last part.
    for (std::size_t step : {1u, 2u, 7u, 480u}) {
      Downsampler d(rate, 16000);
      Samples got;
      for (std::size_t i = 0; i < input.size(); i += step) {
        Samples part(input.begin() + i, input.begin() + std::min(input.size(), i + step));
        auto out = d.push(part);
        got.insert(got.end(), out.begin(), out.end());
      }
      EXPECT_EQ(got, expected) << rate << " in steps of " << step;
    }
  }
}

TEST(Downsampler, BelowTheOutputRateEachSampleIsRepeated) {
  Downsampler d(8000, 16000);
  // The ratio is 0.5, so two outputs read each sample.
  EXPECT_EQ(d.push({1, -2, 3}), (Samples{1, 1, -2, -2, 3, 3}));
  EXPECT_TRUE(d.pending_samples().empty());
  EXPECT_EQ(d.push({}), Samples{});
  EXPECT_EQ(d.push({9}), (Samples{9, 9}));
}

TEST(Downsampler, OneSampleAtATimeGivesAnOutputEveryThirdSample) {
  Downsampler d(48000, 16000);
  Samples in{5, 6, 8, -5, -6, -8, 1, 1, 1};
  Samples outputs_after;
  for (auto x : in) {
    auto out = d.push({x});
    outputs_after.push_back(static_cast<std::int16_t>(out.size()));
    if (!out.empty()) EXPECT_EQ(out.size(), 1u);
  }
  EXPECT_EQ(outputs_after, (Samples{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  Downsampler again(48000, 16000);
  Samples all;
  for (auto x : in)
    for (auto y : again.push({x})) all.push_back(y);
  // The sums 19 and -19 give 6 and -6, so negatives truncate rather than round down to -7.
  EXPECT_EQ(all, (Samples{6, -6, 1}));
}

}  // namespace
}  // namespace pelimo::audio
