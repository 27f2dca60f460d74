// Runs against the real sound server of scripts/with-desktop.sh: a null sink
// "pelimo_null" (whose monitor must not count as a microphone) and a pipe
// source loaded here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/pulse/pipe_source.h"
#include "platform/pulse/pulse_host.h"
#include "support/desktop_part.h"
#include "support/desktop_test.h"

namespace pelimo::platform::audio {
namespace {

using namespace std::chrono_literals;

// Matches on the name a device is shown under, which for a PipeSource is its description, not its
// source_name. The `input` flag keeps an output with the same name from being returned. A failed
// listing and an absent device both give nullopt, so callers assert on the result before they
// dereference it.
std::optional<Device> find_input(Host& host, const std::string& name) {
  auto devices = host.devices();
  if (devices.ok())
    for (const auto& d : *devices)
      if (d.input && d.name == name) return d;
  return std::nullopt;
}

class PulseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The condition runs `pactl info`, so it asks whether a server answers, not just whether the
    // tool is installed.
    PELIMO_NEEDS_DESKTOP_PART(testing::sound_server_running(), "no sound server: run inside scripts/with-desktop.sh");
  }
};

TEST_F(PulseHostTest, MicrophonesAreSourcesOtherThanMonitorsAndSinksAreOutputs) {
  testing::PipeSource mic("pelimo_host_mic", "HostTestMic", 48000, 2);
  // A refused module load leaves the object built with `module_` at -1, so this has to be checked
  // before the device is looked for.
  ASSERT_TRUE(mic.loaded());
  auto host = make_pulse_host();
  auto devices = host->devices();
  ASSERT_TRUE(devices.ok()) << devices.error().chain();
  // Other tests may load sources of their own meanwhile: look for ours and
  // for the null sink, and make sure no monitor passes for a microphone.
  std::vector<std::string> inputs, outputs;
  // The conditional yields a reference to one of the two vectors, so the push lands in the chosen
  // list itself.
  for (const auto& d : *devices) (d.input ? inputs : outputs).push_back(d.name);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "HostTestMic"), inputs.end());
  // PulseAudio gives each sink a monitor source described as "Monitor of" plus the sink's
  // description, hence this name for the sink "Null".
  EXPECT_EQ(std::find(inputs.begin(), inputs.end(), "Monitor of Null"), inputs.end());
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), "Null"), outputs.end());

  auto in = find_input(*host, "HostTestMic");
  ASSERT_TRUE(in);
  auto config = host->default_input_config(*in);
  ASSERT_TRUE(config.ok());
  // The three expected values are those the pipe was loaded with: 48000 Hz, 2 channels and the
  // default s16le, which maps to I16.
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->format, SampleFormat::I16);

  auto out = host->default_output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "Null");
  EXPECT_TRUE(host->default_output_config(*out).ok());
  auto default_in = host->default_input();  // never the null sink's monitor
  // Having no default microphone is accepted; only a default that is not an input fails.
  if (default_in) {
    EXPECT_TRUE(default_in->input);
  }
}

TEST_F(PulseHostTest, AStreamDeliversExactlyWhatTheSourceRecordsUntilDropped) {
  testing::PipeSource mic("pelimo_host_rec", "RecordingMic", 48000, 2);
  ASSERT_TRUE(mic.loaded());
  auto host = make_pulse_host();
  auto in = find_input(*host, "RecordingMic");
  ASSERT_TRUE(in);
  // These three are declared before the stream because its callback holds references to them:
  // locals are destroyed in reverse order, so even an early return from a failed assertion ends
  // the stream first.
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  auto stream = host->build_input(
      *in, StreamConfig{2, 48000, SampleFormat::I16},
      [&](std::span<const std::byte> bytes) {
        std::lock_guard lock(mu);
        got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        cv.notify_all();
      },
      [](std::string) {});
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  ASSERT_TRUE((*stream)->play().ok());

  // A frame is 2 channels of 2 bytes, so 48000 * 4 / 2 is 96000 bytes.
  std::string sent(48000 * 4 / 2, '\0');  // half a second of a ramp
  // Neighbouring bytes differ by 7 modulo 256, so one lost or repeated 4-byte frame shifts what
  // follows by 28 and shows in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  // Written only once the stream plays: the server drains the FIFO as data comes, so earlier bytes
  // could go by unrecorded.
  ASSERT_TRUE(mic.write(sent));
  {
    std::unique_lock lock(mu);
    // The wait's result is ignored because the comparison below reports a shortfall anyway. It is
    // made under the lock, since the callback may still be appending.
    cv.wait_for(lock, 5s, [&] { return got.size() >= sent.size(); });
    EXPECT_EQ(got, sent);
  }
  stream->reset();  // no callback after this returns
  std::size_t size_after = got.size();
  // 4000 bytes are 1000 frames, about 21 ms of sound, so the 200 ms pause leaves ample time for a
  // late callback to show. Whether the write succeeds does not matter here.
  mic.write(std::string(4000, '\1'));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(got.size(), size_after);
}

// The scan runs every second on one kept connection: each scan still sees the
// streams as they are now, not as they were when the connection was made.
TEST_F(PulseHostTest, TheMicrophoneScanFollowsRecordingStreamsAsTheyStartAndEnd) {
  testing::PipeSource mic("pelimo_scan_mic", "ScanMic", 48000, 2);
  ASSERT_TRUE(mic.loaded());
  // Scan results are told apart by the program's file name, so recordings made by other programs
  // on the same server do not disturb the counts.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  auto ours = [&] {
    auto users = mic_users();
    return std::count_if(users.begin(), users.end(), [&](const MicUser& u) { return u.binary == self; });
  };
  EXPECT_EQ(ours(), 0);
  auto host = make_pulse_host();
  auto in = find_input(*host, "ScanMic");
  ASSERT_TRUE(in);
  // The second round shows that a new stream is noticed after an earlier one has ended, with the
  // same host kept throughout.
  for (int round = 0; round < 2; ++round) {
    auto stream = host->build_input(*in, StreamConfig{2, 48000, SampleFormat::I16}, [](std::span<const std::byte>) {},
                                    [](std::string) {});
    ASSERT_TRUE(stream.ok()) << stream.error().chain();
    ASSERT_TRUE((*stream)->play().ok());
    EXPECT_TRUE(testing::eventually([&] { return ours() == 1; }, 5s, 50ms)) << "round " << round << ": the recording stream is not seen";
    stream->reset();
    EXPECT_TRUE(testing::eventually([&] { return ours() == 0; }, 5s, 50ms)) << "round " << round << ": the ended stream is still seen";
  }
}

TEST_F(PulseHostTest, ASourcesOwnFormatIsAskedForAsOneTheCaptureReadsAndTheServerConverts) {
  // The 8-bit formats are read as I16, which is wide enough for them; the wider ones as F32, whose
  // 24-bit significand holds an s24le sample exactly.
  const std::pair<const char*, SampleFormat> cases[] = {{"u8", SampleFormat::I16},
                                                         {"alaw", SampleFormat::I16},
                                                         {"s24le", SampleFormat::F32},
                                                         {"s32le", SampleFormat::F32}};
  auto host = make_pulse_host();
  for (const auto& [native, asked] : cases) {
    // The last argument selects the remapped path: for "u8" the pipe is pelimo_host_u8_pipe in
    // s16le, and the device seen is pelimo_host_u8 in u8. If the remap fails, the pipe is unloaded
    // too, so loaded() covers both.
    testing::PipeSource mic(std::string("pelimo_host_") + native, std::string("FormatMic_") + native, 16000, 1, "s16le",
                            native);
    ASSERT_TRUE(mic.loaded()) << native;
    auto in = find_input(*host, std::string("FormatMic_") + native);
    ASSERT_TRUE(in) << native;
    auto config = host->default_input_config(*in);
    ASSERT_TRUE(config.ok()) << native;
    EXPECT_EQ(config->format, asked) << native;
    auto stream = host->build_input(*in, *config, [](auto) {}, [](auto) {});
    ASSERT_TRUE(stream.ok()) << native << ": " << stream.error().chain();
    EXPECT_TRUE((*stream)->play().ok()) << native;
  }
}

TEST_F(PulseHostTest, UnknownDevicesFailAsErrors) {
  auto host = make_pulse_host();
  // Stands for a device that vanished between listing and opening: both calls must report it in
  // their results.
  Device ghost{"source:nothing_here", "Ghost", true, false};
  EXPECT_FALSE(host->default_input_config(ghost).ok());
  auto stream = host->build_input(ghost, StreamConfig{1, 16000, SampleFormat::I16}, [](auto) {}, [](auto) {});
  EXPECT_FALSE(stream.ok());
}

}  // namespace
}  // namespace pelimo::platform::audio
