// The notes capture against a real sound server (scripts/with-desktop.sh):
// PulseAudio pipe sources stand for microphones, written at a device's pace,
// and the null sink's monitor is the system sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "input/audio/convert.h"
#include "input/audio/downsampler.h"
#include "input/audio/notes_capture.h"
#include "platform/pulse/pipe_source.h"
#include "platform/pulse/pulse_host.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace pelimo::audio {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;
using Steady = std::chrono::steady_clock;

constexpr const char* kSpeechFolder = "/usr/share/pocketsphinx/test/data/librivox/";
constexpr const char* kSentences[] = {
    "sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
    "sense_and_sensibility_01_austen_64kb-0890.wav", "sense_and_sensibility_01_austen_64kb-0920.wav",
    "sense_and_sensibility_01_austen_64kb-0930.wav"};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  for (auto until = Steady::now() + bound; Steady::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

Samples samples_of(const std::string& bytes) {
  Samples s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::string bytes_of(const Samples& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

Samples channel(const Samples& frames, std::size_t channels, std::size_t which) {
  Samples out;
  out.reserve(frames.size() / channels);
  for (std::size_t i = which; i < frames.size(); i += channels) out.push_back(frames[i]);
  return out;
}

// The zeros in a row from `from` on.
std::size_t zeros_from(const Samples& s, std::size_t from) {
  std::size_t n = 0;
  while (from + n < s.size() && s[from + n] == 0) ++n;
  return n;
}

std::size_t first_nonzero(const Samples& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != 0) return i;
  return s.size();
}

// Takes the frames of a capture on a thread of its own until they end. Gone
// before then, it drops the receiver, which ends the capture too.
class Collector {
 public:
  explicit Collector(FramesReceiver frames) : thread_([this, f = std::move(frames)]() mutable { run(f); }) {}
  ~Collector() {
    leave_ = true;
    thread_.join();
  }

  std::size_t size() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  Samples frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  bool ended() const { return ended_; }

 private:
  void run(FramesReceiver& receiver) {
    Frames part;
    while (!leave_) {
      auto p = receiver.try_receive(part);
      if (p == ChunkReceiver::Poll::Ended) break;
      if (p == ChunkReceiver::Poll::Chunk) {
        std::lock_guard lock(mu_);
        frames_.insert(frames_.end(), part.begin(), part.end());
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    ended_ = true;
  }

  std::mutex mu_;
  Samples frames_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> leave_{false};
  std::thread thread_;
};

// A microphone that delivers a steady level at its pace until the feed goes.
class Feed {
 public:
  Feed(testing::PipeSource& source, std::int16_t level)
      : thread_([this, &source, level] {
          source.write_paced(bytes_of(Samples(16000 * 120, level)), 2, 32000, 0ms, testing::PipeSource::WhenFull::Drop,
                             &stop_);
        }) {}
  ~Feed() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The notices a capture gave, with when they came.
struct Notices {
  std::mutex mu;
  std::vector<std::pair<Steady::time_point, std::string>> heard;

  Notice callback() {
    return [this](const std::string& sentence) {
      std::lock_guard lock(mu);
      heard.emplace_back(Steady::now(), sentence);
    };
  }
  std::optional<Steady::time_point> when(const std::string& sentence) {
    std::lock_guard lock(mu);
    for (const auto& [at, s] : heard)
      if (s == sentence) return at;
    return std::nullopt;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return heard.size();
  }
  // Every sentence heard, with the seconds since `since`, for a failure's message.
  std::string listed(Steady::time_point since) {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& [at, s] : heard)
      out += std::to_string(std::chrono::duration<double>(at - since).count()) + " s: " + s + "\n";
    return out;
  }
};

// The process log, opened once for the test program.
std::filesystem::path log_file() {
  static testing::TempDir dir;
  static bool opened = (log::init(dir.path()), true);
  (void)opened;
  return dir / "pelimo.log";
}

class NotesAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inside the desktop rig the sound server must be there: its absence is a failure, not a skip.
    ASSERT_TRUE(testing::sound_server_running()) << "no sound server: run inside scripts/with-desktop.sh";
    log_mark_ = testing::read_text(log_file()).size();
  }
  // What the log gained since the test began.
  std::string log_text() { return testing::read_text(log_file()).substr(log_mark_); }

 private:
  std::size_t log_mark_ = 0;
};

TEST_F(NotesAudio, SpeechOnAMicrophoneArrivesWhole16kWithoutGapsOverFiveMinutes) {
  constexpr std::size_t kSeconds = 300;
  // Five minutes of speech at 48 kHz stereo: the sentences over and over.
  std::string sentences;
  for (const char* name : kSentences)
    sentences += testing::recording_samples(std::string(kSpeechFolder) + name, 48000, 2);
  ASSERT_GT(sentences.size(), 48000u * 4 * 20) << "sox could not read the recordings";
  const std::size_t total = 48000 * 4 * kSeconds;
  std::string speech;
  speech.reserve(total);
  while (speech.size() < total) speech += sentences.substr(0, total - speech.size());

  // What a capture that loses nothing makes of it.
  Downsampler reference_converter(48000, 16000);
  const Samples reference =
      reference_converter.push(fold_to_mono(std::span<const std::int16_t>(samples_of(speech)), 2));
  ASSERT_EQ(reference.size(), 16000 * kSeconds);

  testing::PipeSource mic("pelimo_notes_long_mic", "NotesLongMic", 48000, 2);
  ASSERT_TRUE(mic.loaded());
  Notices notices;
  const auto t_before_start = Steady::now();
  auto started = start_notes("NotesLongMic", false, notices.callback(), platform::audio::make_pulse_host());
  ASSERT_TRUE(started.ok()) << started.error().chain();
  const auto t_start = Steady::now();
  EXPECT_EQ(started->channels, 1);
  Collector collector(std::move(started->frames));

  // The device starts with 100 ms already buffered, as a running one has.
  ASSERT_TRUE(mic.write_paced(speech, 4, 48000 * 4, 100ms, testing::PipeSource::WhenFull::Wait));
  const std::size_t at_end_of_speech = collector.size();
  // What is still in the ring, the 150 ms lag, and the 5 s the frames may
  // wait for late samples come to less than six seconds.
  EXPECT_TRUE(eventually([&] { return collector.size() >= at_end_of_speech + 16000; }, 15s));
  started->recording.stop_signal().send();
  const auto t_stop = Steady::now();
  ASSERT_TRUE(eventually([&] { return collector.ended(); }, 5s));
  const auto t_ended = Steady::now();

  // 16 frames a millisecond by the clock: never ahead of it, and behind it by
  // no more than the 150 ms lag, the 5 s the frames may wait for late samples
  // and a second for a capture thread that a busy machine holds up.
  const Samples got = collector.frames();
  const auto ms = [](Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  EXPECT_LE(static_cast<double>(got.size()), 16.0 * ms(t_ended - t_before_start));
  EXPECT_GE(static_cast<double>(got.size()), 16.0 * (ms(t_stop - t_start) - 150 - 5000 - 1000));

  // Every sample arrives, in order: after the silence before it, the frames
  // are the speech itself. A machine busy enough to hold up the deliveries
  // or the capture thread makes samples late, never lost, and lets in no
  // zeros in their place.
  const std::size_t c0 = first_nonzero(got), r0 = first_nonzero(reference);
  ASSERT_GE(c0, r0);
  const std::size_t offset = c0 - r0;
  ASSERT_GE(got.size(), offset + reference.size()) << "the capture ended inside the speech";
  const auto parted =
      std::mismatch(reference.begin(), reference.end(), got.begin() + static_cast<std::ptrdiff_t>(offset));
  const auto at = static_cast<std::size_t>(parted.first - reference.begin());
  EXPECT_EQ(at, reference.size()) << "the frames part from the speech " << at / 16 << " ms into it, with "
                                  << zeros_from(got, offset + at) << " zeros there (the speech has "
                                  << zeros_from(reference, at) << ")";
  EXPECT_EQ(notices.count(), 0u) << notices.listed(t_start);
  EXPECT_NE(log_text().find("notes: mic (chosen) opened at 48000 Hz\n"), std::string::npos);
}

TEST_F(NotesAudio, AMeetingHearsTheSpeakersOnChannelOneAndFollowsTheDefaultMicrophone) {
  testing::PipeSource first("pelimo_notes_mic_a", "NotesMicA", 16000, 1);
  testing::PipeSource second("pelimo_notes_mic_b", "NotesMicB", 16000, 1);
  ASSERT_TRUE(first.loaded() && second.loaded());
  ASSERT_TRUE(testing::shell_output("pactl set-default-source pelimo_notes_mic_a"));
  // Both microphones deliver all along, each its own level.
  Feed feed_first(first, 100);
  Feed feed_second(second, -2000);

  Notices notices;
  auto started = start_notes("", true, notices.callback(), platform::audio::make_pulse_host());
  ASSERT_TRUE(started.ok()) << started.error().chain();
  EXPECT_EQ(started->channels, 2);
  Collector collector(std::move(started->frames));

  // A 440 Hz tone played for two seconds on the default output, the null sink.
  testing::TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(testing::shell_output("sox -D -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 2 sine 440 vol 0.5"));
  ASSERT_TRUE(testing::shell_output("paplay -d pelimo_null '" + tone.string() + "'"));
  const std::size_t after_tone = collector.size();
  EXPECT_TRUE(eventually([&] { return collector.size() >= after_tone + 2 * 16000; }, 5s));
  {
    const Samples system = channel(collector.frames(), 2, 1);
    std::size_t loud = 0, crossings = 0;
    for (std::size_t i = 1; i < system.size(); ++i) {
      if (std::abs(system[i]) > 8000) ++loud;
      if ((system[i - 1] < 0) != (system[i] < 0)) ++crossings;
    }
    // About two seconds of the tone: 880 sign changes a second, and silence around it.
    EXPECT_GT(loud, 16000u) << "the tone did not reach channel 1";
    EXPECT_NEAR(static_cast<double>(crossings), 2 * 880.0, 2 * 880.0 * 0.05);
  }

  ASSERT_TRUE(testing::shell_output("pactl set-default-source pelimo_notes_mic_b"));
  const auto switched = Steady::now();
  const std::string changed = "Your microphone changed. Still recording.";
  ASSERT_TRUE(eventually([&] { return notices.when(changed).has_value(); }, 5s)) << "no notice of the change";
  EXPECT_LE(*notices.when(changed) - switched, 2500ms);
  EXPECT_NE(log_text().find("notes: mic (default) opened at 16000 Hz after a device change\n"), std::string::npos);
  // Channel 0 now carries the second microphone.
  const std::size_t after_switch = collector.size();
  EXPECT_TRUE(eventually([&] { return collector.size() >= after_switch + 2 * 16000; }, 5s));
  const Samples mic = channel(collector.frames(), 2, 0);
  const Samples last_half_second(mic.end() - 8000, mic.end());
  EXPECT_EQ(std::count(last_half_second.begin(), last_half_second.end(), -2000), 8000)
      << "zeros: " << std::count(last_half_second.begin(), last_half_second.end(), 0)
      << ", first microphone: " << std::count(last_half_second.begin(), last_half_second.end(), 100);

  started->recording.stop_signal().send();
  EXPECT_TRUE(eventually([&] { return collector.ended(); }, 5s));
}

}  // namespace
}  // namespace pelimo::audio
