/*
 * Checks that recordings of many formats decode to 16 kHz mono samples, that a duration is
 * reported only where it can be relied on, and that unreadable files are refused with the right
 * sentence. The tests open a file, ask for its duration and pull blocks until an empty one marks
 * the end; `decode_all` does this and gathers the result. The fixture copies the recordings once
 * for the whole suite, and tests add altered files to that shared copy, so each added file needs a
 * name no other test relies on.
 */
#include "notes/upload/reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notes/upload/wav_file.h"
#include "support/temp_dir.h"

namespace pelimo::upload {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;
using testing::write_wav;

// The recordings hold a spoken sentence of 2.99 s (47,840 samples at 16 kHz, mono).
constexpr double kSentenceSamples = 47'840;


// `duration` is what the reader claims before decoding, and `samples` is what it then delivered,
// so the two can be checked against each other.
struct Decoded {
  std::optional<double> duration;
  std::vector<Block> blocks;
  std::size_t samples = 0;
};

// Fails the test on any error but still returns what was decoded up to then, so callers go on with
// a partial result.
Decoded decode_all(const fs::path& file) {
  Decoded out;
  auto reader = open(file);
  if (!reader) {
    ADD_FAILURE() << file << ": " << reader.error().sentence();
    return out;
  }
  out.duration = reader->duration();
  for (;;) {
    auto block = reader->next();
    if (!block) {
      ADD_FAILURE() << file << ": " << block.error().sentence();
      return out;
    }
    // Two layers: the outer result holds an error or an answer, and an empty answer inside it is
    // the normal end of the sound.
    if (!*block) return out;
    // The size has to be taken before the next line moves the block away.
    out.samples += (*block)->size();
    out.blocks.push_back(std::move(**block));
  }
}

std::vector<std::int16_t> flatten(const Decoded& d) {
  std::vector<std::int16_t> all;
  for (const auto& b : d.blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A file that opens gives "opened", which matches no refusal, so the comparison fails with a
// readable message.
std::string failure_of(const fs::path& file) {
  auto reader = open(file);
  return reader ? std::string("opened") : reader.error().sentence();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, not reflected).
std::uint32_t ogg_crc(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The byte enters at the top because the sum is not reflected, and eight shifts then work it
    // in. The register starts at 0 and is returned without a final inversion.
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

class UploadReader : public ::testing::Test {
 protected:
  // The recordings are made when the tests are built (make_recordings.sh);
  // each test process works on a copy, so it may add files beside them.
  static void SetUpTestSuite() {
    // Held by a raw pointer so that the folder is made and removed with the suite, not with each
    // test.
    dir_ = new testing::TempDir();
    fs::copy(PELIMO_UPLOAD_RECORDINGS, dir_->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path file(const std::string& name) { return dir_->path() / name; }

  static testing::TempDir* dir_;
};
testing::TempDir* UploadReader::dir_ = nullptr;

TEST_F(UploadReader, FormatTableDecodesTheSentence) {
  struct Case {
    std::string name;
    bool duration_known;
    double tolerance;  // in 16 kHz samples: lossy encoders pad their frames
  };
  // The tolerances run from 1 sample to 1,200, which is 75 ms. Formats marked false must decode
  // just as well but report no duration.
  const Case cases[] = {
      {"s48.wav", true, 1},  {"s44.wav", true, 2},   {"s8.wav", true, 1},     {"s.flac", true, 2},
      {"s.mp3", false, 600}, {"s.m4a", true, 400},   {"s.aac", false, 1'200}, {"s.ogg", false, 400},
      {"s.opus", true, 330}, {"s.webm", false, 400}, {"s.mkv", false, 2},     {"s.mov", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode_all(file(c.name));
    EXPECT_NEAR(static_cast<double>(d.samples), kSentenceSamples, c.tolerance);
    EXPECT_EQ(d.duration.has_value(), c.duration_known);
    if (d.duration) {
      EXPECT_NEAR(*d.duration, 2.99, 0.03);
    }
    ASSERT_FALSE(d.blocks.empty());
    // Blocks hold at least one second, 16,000 samples; only the last may be shorter.
    for (std::size_t i = 0; i + 1 < d.blocks.size(); ++i) EXPECT_GE(d.blocks[i].size(), 16'000u);
    auto measured = measure(file(c.name));
    ASSERT_TRUE(measured) << measured.error().sentence();
    // `measure` must agree exactly with the decoded count, so it cannot simply repeat a duration
    // from the header.
    EXPECT_DOUBLE_EQ(*measured, static_cast<double>(d.samples) / 16'000.0);
  }
}

TEST_F(UploadReader, ExtensionDecidesWhetherTheDurationIsTrusted) {
  // The same content under other names: the extension in either case keeps the duration, while
  // .mkv or no extension loses it even though the sound decodes as before.
  fs::copy_file(file("s.m4a"), file("upper.MP4"), fs::copy_options::overwrite_existing);
  fs::copy_file(file("s.m4a"), file("named.mkv"), fs::copy_options::overwrite_existing);
  fs::copy_file(file("s48.wav"), file("noext"), fs::copy_options::overwrite_existing);
  EXPECT_TRUE(decode_all(file("upper.MP4")).duration.has_value());
  const Decoded misnamed = decode_all(file("named.mkv"));
  EXPECT_FALSE(misnamed.duration.has_value());
  EXPECT_NEAR(static_cast<double>(misnamed.samples), kSentenceSamples, 400);
  EXPECT_FALSE(decode_all(file("noext")).duration.has_value());
  // Only the part after the last dot counts, in lower case; no dot, or a byte that is not UTF-8,
  // gives an empty hint.
  EXPECT_EQ(extension_hint("a/interview.final.M4A"), "m4a");
  EXPECT_EQ(extension_hint("a/b"), "");
  EXPECT_EQ(extension_hint("a/b.\xff"), "");
}

TEST_F(UploadReader, StereoAt48kHzAveragesChannelsThenThreeFrames) {
  // Left and right differ, so a reader that took one channel or skipped frames shows.
  std::vector<std::int16_t> pcm;
  // 96,000 frames of two samples each are two seconds, which must become 32,000 samples in two
  // blocks of a second or more.
  for (int i = 0; i < 48'000 * 2; ++i) {
    pcm.push_back(static_cast<std::int16_t>((i * 37) % 20'000 - 10'000));
    pcm.push_back(static_cast<std::int16_t>((i * 11) % 8'000));
  }
  write_wav(file("exact.wav"), 48'000, 2, pcm);
  const Decoded d = decode_all(file("exact.wav"));
  ASSERT_EQ(d.samples, 32'000u);
  ASSERT_EQ(d.blocks.size(), 2u);
  ASSERT_TRUE(d.duration);
  EXPECT_DOUBLE_EQ(*d.duration, 2.0);
  const auto all = flatten(d);
  // The first samples, one in the middle and the last three, where a reader that drops its tail
  // would show.
  for (std::size_t k : {0u, 1u, 7'777u, 31'997u, 31'998u, 31'999u}) {
    float sum = 0;
    // Output sample k averages input frames 3k to 3k + 2. For k = 0 the channel means are -5,000,
    // -4,976 and -4,952, so their mean is -4,976.
    for (std::size_t f = 3 * k; f < 3 * k + 3; ++f) sum += (pcm[2 * f] / 32'768.0f + pcm[2 * f + 1] / 32'768.0f) / 2.0f;
    // Scaling in by 32,768 and out by 32,767 turns that -4,976 into -4,975.8, which the cast cuts
    // to -4,975; a reader that rounds differs by one, hence the tolerance.
    const auto expected = static_cast<std::int16_t>(sum / 3.0f * 32'767.0f);
    EXPECT_NEAR(all[k], expected, 1) << "sample " << k;
  }
}

TEST_F(UploadReader, OpusPreSkipDropsExactlyItsSamples) {
  // The same stream with its header's pre-skip set to 0 keeps 312 more
  // samples at 48 kHz: 104 at 16 kHz, since 312 is a whole number of windows.
  std::vector<std::uint8_t> bytes = read_bytes(file("s.opus"));
  ASSERT_GT(bytes.size(), 47u);
  ASSERT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 36), "OpusHead");
  // The pre-skip is little-endian, ten bytes into the OpusHead packet that starts at byte 28: 0x38
  // and 0x01 make 312.
  ASSERT_EQ(bytes[38] | (bytes[39] << 8), 312);
  // The checksum covers the whole page and no more, so its length is worked out from the segment
  // count in byte 26 and the first segment's length in byte 27.
  const std::size_t page = 27 + bytes[26] + bytes[27];  // header, segment table, one segment
  bytes[38] = bytes[39] = 0;
  // The checksum is computed with its own four bytes at zero, then stored in them low byte first.
  // Without a new one the edited page would no longer match its sum.
  for (int i = 22; i < 26; ++i) bytes[i] = 0;
  const std::uint32_t crc = ogg_crc(bytes.data(), page);
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  write_bytes(file("noskip.opus"), bytes);

  const auto skipped = flatten(decode_all(file("s.opus")));
  const auto kept = flatten(decode_all(file("noskip.opus")));
  ASSERT_EQ(kept.size(), skipped.size() + 104);
  // Past the 104 extra samples the two must be identical, so the skip removes samples from the
  // front and alters nothing after them.
  EXPECT_TRUE(std::equal(skipped.begin(), skipped.end(), kept.begin() + 104));
}

TEST_F(UploadReader, RefusesWhatItCannotRead) {
  std::vector<std::uint8_t> junk(100'000);
  std::uint32_t x = 12'345;
  // A fixed seed gives the same junk on every run, so the refusal cannot come and go with the
  // bytes.
  for (auto& b : junk) b = static_cast<std::uint8_t>((x = x * 1'103'515'245u + 12'345u) >> 24);
  write_bytes(file("junk.mp3"), junk);
  write_bytes(file("empty.wav"), {});
  EXPECT_EQ(failure_of(file("junk.mp3")), "Pelimo can't read the sound in this file. Try an MP3, M4A, WAV or MP4.");
  EXPECT_EQ(failure_of(file("empty.wav")), "Pelimo can't read the sound in this file. Try an MP3, M4A, WAV or MP4.");
  EXPECT_EQ(failure_of(file("video.mkv")), "This file has no sound to transcribe.");
  EXPECT_EQ(failure_of(file("missing.wav")), "Couldn't open that file.");
  // A folder is refused like a missing file, not as unreadable sound.
  EXPECT_EQ(failure_of(dir_->path()), "Couldn't open that file.");
  auto measured = measure(file("video.mkv"));
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().sentence(), "This file has no sound to transcribe.");
}

TEST_F(UploadReader, ShortRecordingGivesOneShortBlock) {
  const Decoded d = decode_all(file("short.wav"));
  ASSERT_EQ(d.blocks.size(), 1u);
  // Half a second is less than a full block, and it must still be delivered when the file ends.
  EXPECT_EQ(d.samples, 8'000u);
}

TEST_F(UploadReader, DamagedMp3FrameIsSkipped) {
  std::vector<std::uint8_t> bytes = read_bytes(file("s.mp3"));
  // Scribble over the middle of the stream, past the headers.
  const std::size_t at = bytes.size() / 2;
  // `i * 29` is cut to a byte, and the second bound keeps a very small file from being overrun.
  for (std::size_t i = at; i < at + 120 && i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29);
  write_bytes(file("damaged.mp3"), bytes);
  const Decoded d = decode_all(file("damaged.mp3"));
  // More than 43,056 of the 47,840 samples must survive. `decode_all` also fails the test on any
  // error, so the reader has to carry on past the damage without reporting one.
  EXPECT_GT(static_cast<double>(d.samples), kSentenceSamples * 0.9);
}

}  // namespace
}  // namespace pelimo::upload
