// The audio front end: resampling, the mel filter bank and the log-mel
// spectrogram, the last two checked against an independent numpy computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "local/log_mel.h"
#include "test_weights.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;

// Checks the steps from 16-bit samples to the log-mel spectrogram: resampling to 16 kHz, frame
// counts, the filter bank's shape, and finally bank and spectrogram against a Python script. The
// script and the code under test receive the same samples through a file of floats, and the
// results are compared value by value within small tolerances.
TEST(Resample, InterpolatesLinearlyAndScales) {
  std::vector<std::int16_t> ramp(16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 2000 - 1000);
  auto at48 = resample(ramp, 48000);
  // 16,000 / 3 is 5,333.3 and rounds down; the last output, 5,332, reads input 15,996.
  ASSERT_EQ(at48.size(), 5333u);
  EXPECT_FLOAT_EQ(at48[1], ramp[3] / 32768.0f);  // every third sample
  EXPECT_FLOAT_EQ(at48[5332], ramp[15996] / 32768.0f);

  const std::vector<std::int16_t> some = {-32768, -1, 0, 1, 32767};
  auto same = resample(some, 16000);
  ASSERT_EQ(same.size(), 5u);
  // Dividing by 32,768 maps the lowest sample to exactly −1 and keeps the highest just below 1.
  EXPECT_EQ(same[0], -1.0f);
  EXPECT_EQ(same[4], 32767.0f / 32768.0f);

  auto doubled = resample(std::vector<std::int16_t>{1000}, 8000);
  ASSERT_EQ(doubled.size(), 2u);
  EXPECT_EQ(doubled[0], 1000.0f / 32768.0f);
  // Output 1 falls at input position 0.5 with no next sample to blend with, so the last one is
  // held.
  EXPECT_EQ(doubled[1], doubled[0]);

  auto between = resample(std::vector<std::int16_t>{0, 100}, 8000);
  ASSERT_EQ(between.size(), 4u);
  EXPECT_FLOAT_EQ(between[1], 50.0f / 32768.0f);

  EXPECT_TRUE(resample({}, 44100).empty());
  EXPECT_TRUE(resample(std::vector<std::int16_t>{5}, 44100).empty());  // 1 / 2.75625 rounds down to 0
}

TEST(LogMel, FrameCounts) {
  // The counts fit hops of 160 samples, rounded up to a multiple of 1,500, plus 1,500 more:
  // 240,000 samples are 1,500 hops and give 3,000, while 240,160 are 1,501 and give 4,500.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {1, 3000}, {159, 3000}, {160, 3000}, {239'999, 3000}, {240'000, 3000}, {240'160, 4500}, {480'000, 4500}};
  for (const auto& [samples, frames] : cases) EXPECT_EQ(mel_frames(samples), frames) << samples;
  EXPECT_EQ(log_mel(std::vector<float>(1, 0.5f), mel_filter_bank(80), 80).size(), 80u * 3000u);
}

TEST(LogMel, FilterBankShape) {
  auto bank = mel_filter_bank(80);
  ASSERT_EQ(bank.size(), 80u * 201u);
  for (int i = 0; i < 201; ++i) EXPECT_EQ(bank[i] != 0.0f, i == 1) << "row 0, column " << i;
  for (int i = 0; i < 201; ++i) {
    int rows = 0;
    // The bank is stored band by band, 201 columns each, so band k's weight for column i is at k *
    // 201 + i.
    for (int k = 0; k < 80; ++k) rows += bank[k * 201 + i] != 0.0f;
    // Only neighbouring bands overlap, so a column feeds two at most, and the two end columns feed
    // none.
    EXPECT_LE(rows, 2) << "column " << i;
    if (i == 0 || i == 200) {
      EXPECT_EQ(rows, 0) << "column " << i;
    }
  }
}

// A chirp with noise and a quiet stretch, so that the clamp 8 below the
// largest value matters.
std::vector<float> test_signal(std::size_t n) {
  // The fixed seed gives the same signal on each run.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / 16000.0;
    s[i] = i < n / 2 ? static_cast<float>(0.5 * std::sin(2 * M_PI * (100 + 3000 * t) * t)) + noise(rng) : 0.0f;
  }
  return s;
}

TEST(LogMel, MatchesAnIndependentComputation) {
  const fs::path dir = testing::test_dir("pelimo");
  fs::create_directories(dir);
  // Whole hops, a last frame that only starts inside the signal, and less than one hop.
  const std::pair<std::size_t, std::uint32_t> cases[] = {{24'000, 80}, {24'050, 80}, {100, 128}};
  for (const auto& [length, n_mels] : cases) {
    const auto samples = test_signal(length);
    testing::write_floats(dir / "samples.f32", samples);
    const auto command =
        fmt::format("/usr/bin/python3 {} {} {} {} {}", PELIMO_LOG_MEL_REFERENCE, (dir / "samples.f32").string(), n_mels,
                    (dir / "bank.f32").string(), (dir / "mel.f32").string());
    // Stopping here matters: after a failed script, the files of the previous case could be read
    // as this one's answer.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto want_bank = testing::read_floats(dir / "bank.f32");
    const auto want_mel = testing::read_floats(dir / "mel.f32");

    const auto bank = mel_filter_bank(n_mels);
    ASSERT_EQ(bank.size(), want_bank.size());
    for (std::size_t i = 0; i < bank.size(); ++i)
      ASSERT_NEAR(bank[i], want_bank[i], 1e-6f * std::max(1.0f, std::abs(want_bank[i]))) << "weight " << i;

    const auto mel = log_mel(samples, bank, n_mels);
    ASSERT_EQ(mel.size(), want_mel.size());
    float worst = 0;
    for (std::size_t i = 0; i < mel.size(); ++i) worst = std::max(worst, std::abs(mel[i] - want_mel[i]));
    EXPECT_LT(worst, 1e-4f) << length << " samples, " << n_mels << " bands";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelimo::local
