/*
 * Checks the arithmetic that prepares recordings: where a long one is cut, how loudness is
 * measured, how silence is trimmed, and how a trimmed position is found again on the source. The
 * work goes by frames of 320 samples, 20 ms at 16,000 samples a second. trim returns the shortened
 * samples with a map of segments, and map_back reads that map; the random test plays the two
 * against each other. The tables place inputs just on either side of a limit.
 */
#include "notes/chunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace pelimo::notes_chunks {
namespace {

using Samples = std::vector<std::int16_t>;

// Frames of constant samples: a frame of value v has loudness exactly |v|.
struct Builder {
  Samples s;
  // Returning the builder lets calls chain on a temporary; reading `.s` at the end copies the
  // samples out before that temporary dies.
  Builder& frames(std::size_t count, std::int16_t value) {
    s.insert(s.end(), count * 320, value);
    return *this;
  }
  Builder& samples(std::size_t count, std::int16_t value) {
    s.insert(s.end(), count, value);
    return *this;
  }
};

// `length` samples loud everywhere except the silent frames [from, from + count).
Samples loud_with_pause(std::size_t length, std::size_t from, std::size_t count) {
  Samples s(length, 2000);
  for (std::size_t i = from * 320; i < (from + count) * 320 && i < length; ++i) s[i] = 0;
  return s;
}

// A cut is sought from frame 2250 on (720,000 / 320) and needs 15 frames in a row where no channel
// is louder than 300. It falls 7 frames into the last such run of 15. A pause over frames 2250 to
// 2264 gives 2257 * 320 = 722,240; one starting at 2249 has only 14 frames in range, so nothing is
// cut. With 40 silent frames from 2500, the last 15 start at 2525 and the cut is at 2532.
TEST(CutPoint, Table) {
  struct Case {
    const char* name;
    std::vector<Samples> channels;
    std::size_t length;
    // Equal to `length` when no pause qualifies.
    std::size_t cut;
  } cases[] = {
      {"45 s exactly", {Samples(720'000, 0)}, 720'000, 720'000},
      {"just over 45 s", {Samples(720'001, 0)}, 720'001, 720'001},
      {"no whole frame at 45 s", {Samples(720'319, 0)}, 720'319, 720'319},
      {"all voiced from frame 2250", {Samples(960'000, 2000)}, 960'000, 960'000},
      {"ends in silence", {Builder().frames(2'900, 2000).frames(100, 0).s}, 960'000, 957'440},
      {"silent throughout", {Samples(960'000, 0)}, 960'000, 957'440},
      {"pause from frame 2249", {loud_with_pause(960'000, 2'249, 15)}, 960'000, 960'000},
      {"pause from frame 2250", {loud_with_pause(960'000, 2'250, 15)}, 960'000, 722'240},
      {"latest pause wins", {loud_with_pause(960'000, 2'400, 15)}, 960'000, 320 * 2'407},
      {"pause of 14 frames", {loud_with_pause(960'000, 2'500, 14)}, 960'000, 960'000},
      {"long pause cut 160 ms before speech", {loud_with_pause(960'000, 2'500, 40)}, 960'000, 320 * (2'525 + 7)},
      {"only the second channel loud", {Samples(960'000, 0), Samples(960'000, 2000)}, 960'000, 960'000},
      {"second channel pauses too", {Samples(960'000, 0), loud_with_pause(960'000, 2'600, 15)}, 960'000, 320 * 2'607},
      {"loudness exactly 300 is unvoiced", {Samples(960'000, 300)}, 960'000, 957'440},
      {"loudness 301 is voiced", {Samples(960'000, -301)}, 960'000, 960'000},
      {"a partial last frame takes no part",
       {Builder().frames(2'990, 2000).samples(319, 0).s},
       956'800 + 319,
       956'800 + 319},
      {"a shorter second channel counts as silent", {Samples(960'000, 0), Samples(10, 0)}, 960'000, 957'440},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_point(c.channels, c.length), c.cut) << c.name;
}

// A short last frame is averaged over its own samples, not over 320, so [0, 4] gives sqrt(16 / 2).
TEST(FrameRms, MeasuresEachFrameAndALastShorterOne) {
  EXPECT_TRUE(frame_rms({}).empty());
  Samples s = Builder().frames(1, 3).samples(2, 4).s;
  s[320] = 0;  // the short frame is [0, 4]: rms sqrt(8)
  const auto rms = frame_rms(s);
  ASSERT_EQ(rms.size(), 2u);
  EXPECT_FLOAT_EQ(rms[0], 3.0f);
  EXPECT_FLOAT_EQ(rms[1], std::sqrt(8.0f));
  EXPECT_EQ(frame_rms(Samples(641, 1)).size(), 3u);
}

// The speech limit is three times the loudness found a fifth of the way up the sorted frames:
// index 20 of 100, 600 of 3,000. With 40 frames at 100 the limit is 300, so 300 is silence and 301
// is speech. Only 20 silent frames put index 20 on 1000, and nothing passes 3000.
TEST(Trim, Table) {
  // A span reaches 15 frames beyond its speech on both sides, clipped to the channel, and spans at
  // most 25 frames apart are joined. Speech at frames 100 and 156 gives 85 up to 116 and 141 up to
  // 172, so one span of 87 frames; speech at 157 leaves a gap of 26 and two spans.
  struct Case {
    const char* name;
    Samples channel;
    std::optional<std::vector<Segment>> map;  // none: absent
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"nothing above 150", Builder().frames(20, 10).frames(80, 150).s, std::nullopt},
      {"uniform and loud", Samples(48'000, 12'000), std::nullopt},
      {"21 silent frames: floor threshold", Builder().frames(21, 0).frames(79, 1000).s,
       std::vector<Segment>{{0, 1'920, 30'080}}},
      {"20 silent frames: index 20 is speech", Builder().frames(20, 0).frames(80, 1000).s, std::nullopt},
      {"exactly the threshold is not speech", Builder().frames(40, 100).frames(60, 300).s, std::nullopt},
      {"just above the threshold", Builder().frames(40, 100).frames(60, 301).s,
       std::vector<Segment>{{0, 25 * 320, 75 * 320}}},
      {"56 frames apart: one span",
       Builder().frames(100, 0).frames(1, 1000).frames(55, 0).frames(1, 1000).frames(243, 0).s,
       std::vector<Segment>{{0, 85 * 320, 87 * 320}}},
      {"57 frames apart: two spans",
       Builder().frames(100, 0).frames(1, 1000).frames(56, 0).frames(1, 1000).frames(242, 0).s,
       std::vector<Segment>{{0, 85 * 320, 9'920}, {13'920, 142 * 320, 9'920}}},
      {"7,999 samples of span", Builder().frames(12, 0).frames(1, 1000).frames(11, 0).samples(319, 0).s, std::nullopt},
      {"8,000 samples of span", Builder().frames(12, 0).frames(1, 1000).frames(12, 0).s,
       std::vector<Segment>{{0, 0, 8'000}}},
      {"3,000 frames: threshold from index 600",
       Builder().frames(600, 10).frames(1, 100).frames(1'399, 200).frames(1, 400).frames(999, 200).s,
       std::vector<Segment>{{0, 1'985 * 320, 9'920}}},
  };
  for (const auto& c : cases) {
    const auto trimmed = trim(c.channel);
    ASSERT_EQ(trimmed.has_value(), c.map.has_value()) << c.name;
    if (!trimmed) continue;
    EXPECT_EQ(trimmed->map, *c.map) << c.name;
  }
}

TEST(Trim, JoinsSpansWith250MsOfZerosAndKeepsTheirSamples) {
  Samples channel = Builder().frames(100, 0).frames(3, 1000).frames(200, 0).frames(2, -800).frames(100, 0).s;
  // The ripple of 0 to 6 makes neighbouring samples differ, so a copy taken one sample off would
  // show.
  for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = static_cast<std::int16_t>(channel[i] + (i % 7));
  const auto trimmed = trim(channel);
  ASSERT_TRUE(trimmed);
  ASSERT_EQ(trimmed->map.size(), 2u);
  const Segment a = trimmed->map[0], b = trimmed->map[1];
  // Speech at frames 100 to 102 widens to 85 up to 118, which is 33 frames; speech at 303 and 304
  // widens to 288 up to 320, which is 32.
  EXPECT_EQ(a, (Segment{0, 85 * 320, 33 * 320}));
  EXPECT_EQ(b, (Segment{33 * 320 + 4'000, 288 * 320, 32 * 320}));
  EXPECT_EQ(trimmed->samples.size(), 65u * 320 + 4'000);
  EXPECT_TRUE(std::equal(channel.begin() + 85 * 320, channel.begin() + 118 * 320, trimmed->samples.begin()));
  EXPECT_TRUE(std::all_of(trimmed->samples.begin() + 33 * 320, trimmed->samples.begin() + 33 * 320 + 4'000,
                          [](std::int16_t s) { return s == 0; }));
}

// For random speech and noise, the trimmed length is the spans' lengths plus
// 4,000 zeros between each two, the map chains up, every span copies its
// source, and the map sends each output sample back to where it came from.
TEST(Trim, TrimmedLengthMatchesTheSpans) {
  std::mt19937 rng(7);
  int kept = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t length = 320 * std::uniform_int_distribution<std::size_t>(0, 1'500)(rng) +
                               std::uniform_int_distribution<std::size_t>(0, 319)(rng);
    Samples channel(length);
    std::normal_distribution<double> noise(0, std::uniform_real_distribution<double>(1, 120)(rng));
    for (auto& s : channel) s = static_cast<std::int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
    const int bursts = std::uniform_int_distribution<int>(0, 8)(rng);
    // An empty channel gets no bursts, because length - 1 would wrap around to a huge unsigned
    // value.
    for (int b = 0; b < bursts && length > 0; ++b) {
      const std::size_t from = std::uniform_int_distribution<std::size_t>(0, length - 1)(rng);
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 20'000)(rng);
      const double loud = std::uniform_real_distribution<double>(200, 20'000)(rng);
      for (std::size_t i = from; i < std::min(length, from + size); ++i)
        channel[i] = static_cast<std::int16_t>(loud * std::sin(static_cast<double>(i) * 0.3));
    }
    const auto trimmed = trim(channel);
    if (!trimmed) continue;
    ++kept;
    const auto& map = trimmed->map;
    ASSERT_FALSE(map.empty());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
      const Segment& s = map[i];
      total += s.length;
      EXPECT_EQ(s.output_start, i == 0 ? 0 : map[i - 1].output_start + map[i - 1].length + 4'000);
      // Spans 25 frames apart or closer would have been joined, so the gaps that remain must be
      // wider.
      if (i > 0) {
        EXPECT_GT(s.source_start, map[i - 1].source_start + map[i - 1].length + 25 * 320);
      }
      EXPECT_EQ(s.source_start % 320, 0u);
      ASSERT_LE(s.source_start + s.length, length);
      EXPECT_TRUE(std::equal(channel.begin() + s.source_start, channel.begin() + s.source_start + s.length,
                             trimmed->samples.begin() + s.output_start));
      for (std::uint64_t p : {s.output_start, s.output_start + s.length / 2, s.output_start + s.length - 1})
        EXPECT_EQ(map_back(map, p), s.source_start + (p - s.output_start));
    }
    EXPECT_GE(total, 8'000u);
    EXPECT_EQ(trimmed->samples.size(), total + 4'000 * (map.size() - 1));
  }
  // Rounds where trim returns nothing are skipped, so this keeps the test from passing with hardly
  // anything checked.
  EXPECT_GT(kept, 50);
}

TEST(TimeMap, PlacesPositionsOnTheChannel) {
  // The spans fill output 0 to 8,000 and 12,000 to 21,600. A position in the zeros between, such
  // as 10,000, maps to the end of the span before it, 16,000 + 8,000; one past the output maps to
  // the end of the last span, 48,000 + 9,600.
  const std::vector<Segment> map{{0, 16'000, 8'000}, {12'000, 48'000, 9'600}};
  EXPECT_EQ(map_back(map, 0), 16'000u);
  EXPECT_EQ(map_back(map, 10'000), 24'000u);
  EXPECT_EQ(map_back(map, 12'100), 48'100u);
  EXPECT_EQ(map_back(map, 30'000), 57'600u);
  EXPECT_EQ(map_back({}, 5), 0u);
}

// Converting NaN, -3.0 or 1e30 straight to an unsigned integer is undefined in C++, so such values
// need an answer of their own: 0 for NaN and negatives, the maximum for what is too large.
TEST(TimeMap, SecondsBecomeSamplesSaturating) {
  struct Case {
    double seconds;
    std::uint64_t position;
  } cases[] = {
      {0.0, 0},
      {1.25, 20'000},
      {0.00009, 1},  // 1.44 samples, truncated
      {-3.0, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_position(c.seconds), c.position) << c.seconds;
}

}  // namespace
}  // namespace pelimo::notes_chunks
