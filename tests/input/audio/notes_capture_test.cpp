// The notes capture on a scripted host and a clock the test steps by hand:
// every tick is one pass of the capture thread, 20 ms of its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "input/audio/notes_capture.h"
#include "input/audio/scripted_host.h"
#include "input/audio/stepped_clock.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace pelimo::audio {
namespace {

using testing::ScriptedHost;
using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

Device input(std::string id, std::string name) { return {std::move(id), std::move(name), true, false}; }
Device output(std::string id, std::string name) { return {std::move(id), std::move(name), false, true}; }

std::shared_ptr<ScriptedHost> desk() {
  auto h = std::make_shared<ScriptedHost>();
  h->device_list = {input("built-in", "Built-in Mic"), input("usb", "USB Mic"), output("spk", "Speakers"),
                    output("hdmi", "HDMI")};
  h->input_default = h->device_list[0];
  h->output_default = h->device_list[2];
  h->configs.emplace("built-in", StreamConfig{1, 16000, SampleFormat::I16});
  h->configs.emplace("usb", StreamConfig{2, 48000, SampleFormat::I16});
  h->configs.emplace("spk", StreamConfig{2, 48000, SampleFormat::I16});
  h->configs.emplace("hdmi", StreamConfig{2, 44100, SampleFormat::F32});
  return h;
}

Samples ramp(int from, int count) {
  Samples s(static_cast<std::size_t>(count));
  std::iota(s.begin(), s.end(), static_cast<std::int16_t>(from));
  return s;
}

// Samples counting up from `from`, wrapping from 30,000 back to 1, so never 0:
// in a capture's frames a zero is one that stood in for a sample, and a lost
// or repeated sample breaks the count.
Samples counting(int from, int count) {
  Samples s(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    s[static_cast<std::size_t>(k)] = static_cast<std::int16_t>((from - 1 + k) % 30000 + 1);
  return s;
}

// A device that delivers the next samples of its count, 20 ms (320 samples
// at 16 kHz) at a time.
struct CountingDevice {
  ScriptedHost& host;
  std::string id;
  int next = 1;

  void deliver(int passes = 1) {
    for (int p = 0; p < passes; ++p) {
      ASSERT_TRUE(host.deliver_to(id, counting(next, 320)));
      next += 320;
    }
  }
};

// One channel of interleaved frames.
Samples channel(const Frames& frames, std::size_t channels, std::size_t which) {
  Samples out;
  for (std::size_t i = which; i < frames.size(); i += channels) out.push_back(frames[i]);
  return out;
}

// The process log, opened once for the test program; each test reads the
// lines written since it began.
std::filesystem::path log_file() {
  static testing::TempDir dir;
  static bool opened = (log::init(dir.path()), true);
  (void)opened;
  return dir / "pelimo.log";
}

// A scripted host, a stepped clock and what a capture started on them
// reports. Ends a capture still running, so its thread never outlives them.
class Rig {
 public:
  Rig() : log_mark_(testing::read_text(log_file()).size()) {}
  ~Rig() {
    if (!capture) return;
    capture->recording.stop_signal().send();
    clock.release();
    EXPECT_TRUE(ended()) << "the capture thread did not end";
  }

  Result<NotesCapture> start(std::string mic, bool system_audio) {
    auto started = start_notes(
        std::move(mic), system_audio,
        [this](const std::string& sentence) {
          std::lock_guard lock(mu_);
          notices_.emplace_back(clock.elapsed(), sentence);
        },
        host, &clock);
    if (started) {
      capture.emplace(std::move(started).value());
      EXPECT_TRUE(clock.wait_asleep());
    }
    return started;
  }

  // `n` ticks; `before(i)` runs before the tick that makes the thread's pass
  // at 20 ms × (ticks so far + 1).
  void ticks(int n, const std::function<void(int)>& before = {}) {
    for (int i = 0; i < n; ++i) {
      if (before) before(ticks_ + 1);
      ASSERT_TRUE(clock.tick()) << "tick " << ticks_ + 1;
      ++ticks_;
    }
  }

  // Every frame sent so far and not yet taken.
  Frames frames() {
    Frames all, part;
    while (capture->frames.try_receive(part) == ChunkReceiver::Poll::Chunk)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // Waits (bounded) for the frames channel to end, taking what is left.
  bool ended(Frames* rest = nullptr) {
    Frames part;
    for (int i = 0; i < 10000; ++i) {
      auto p = capture->frames.try_receive(part);
      if (p == ChunkReceiver::Poll::Ended) return true;
      if (p == ChunkReceiver::Poll::Chunk && rest) rest->insert(rest->end(), part.begin(), part.end());
      if (p == ChunkReceiver::Poll::Empty) std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::vector<std::pair<std::chrono::milliseconds, std::string>> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }

  // The log lines of the audio capture written since the test began.
  std::vector<std::string> log_lines() {
    std::istringstream in(testing::read_text(log_file()).substr(log_mark_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      auto message = line.substr(std::min<std::size_t>(18, line.size()));  // after "HH:MM:SS.mmm UTC  "
      if (message.rfind("notes: ", 0) == 0 || message.rfind("audio error: ", 0) == 0) lines.push_back(message);
    }
    return lines;
  }

  std::shared_ptr<ScriptedHost> host = desk();
  testing::SteppedClock clock;
  std::optional<NotesCapture> capture;

 private:
  std::size_t log_mark_ = 0;
  int ticks_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> notices_;
};

class NotesCaptureTest : public ::testing::Test, public Rig {};

TEST_F(NotesCaptureTest, NoFramesForThe150MsLagThenSixteenPerMillisecond) {
  auto started = start("", false);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  EXPECT_EQ(capture->channels, 1);
  EXPECT_EQ(capture->sample_rate, 16000u);
  EXPECT_EQ(capture->recording.sample_rate(), 16000u);
  EXPECT_TRUE(frames().empty());

  CountingDevice mic{*host, "built-in"};
  Frames all;
  for (int k = 1; k <= 20; ++k) {
    ticks(1, [&](int) { mic.deliver(); });
    auto part = frames();
    all.insert(all.end(), part.begin(), part.end());
    EXPECT_EQ(all.size(), 16u * static_cast<std::size_t>(std::max(0, 20 * k - 150))) << "after " << 20 * k << " ms";
  }
  EXPECT_EQ(all, counting(1, 4000));
}

// The sound server goes on delivering while the capture thread waits for the
// processor, and the ring is read only when the thread runs again.
TEST_F(NotesCaptureTest, ACaptureThreadHeldUpForEightSecondsStillSendsEverySampleInOrder) {
  ASSERT_TRUE(start("", false).ok());
  CountingDevice mic{*host, "built-in"};
  ticks(20, [&](int) { mic.deliver(); });
  mic.deliver(400);  // the eight seconds the thread missed
  clock.advance(8000ms);
  ticks(20, [&](int) { mic.deliver(); });
  ASSERT_EQ(clock.elapsed(), 8800ms);
  EXPECT_EQ(frames(), counting(1, 16 * (8800 - 150)));
}

// The sound server takes seven seconds to answer the refresh at 2 s while
// the microphone goes on delivering: the capture thread was held up, not the
// microphone.
TEST_F(NotesCaptureTest, ARefreshThatTakesSevenSecondsBlamesNotTheMicrophoneAndLosesNothing) {
  auto slow = std::make_shared<std::atomic<bool>>(false);  // the host may outlive this body
  host->answering = [slow, this] {
    if (slow->exchange(false)) clock.advance(7000ms);
  };
  ASSERT_TRUE(start("", false).ok());
  CountingDevice mic{*host, "built-in"};
  ticks(99, [&](int) { mic.deliver(); });
  *slow = true;
  ticks(1, [&](int) { mic.deliver(); });
  mic.deliver(350);  // what came while the refresh waited
  ticks(20, [&](int) { mic.deliver(); });
  ASSERT_EQ(clock.elapsed(), 9400ms);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(frames(), counting(1, 16 * (9400 - 150)));
}

// The deliveries stop for four seconds (the sound server or its client
// thread held up) and then come all at once.
TEST_F(NotesCaptureTest, DeliveriesFourSecondsLateHoldTheFramesBackAndThenArriveWhole) {
  ASSERT_TRUE(start("", false).ok());
  CountingDevice mic{*host, "built-in"};
  ticks(20, [&](int) { mic.deliver(); });
  EXPECT_EQ(frames(), counting(1, 16 * (400 - 150)));
  ticks(200);
  // Only what was delivered goes on: no zeros stand in for the late samples.
  EXPECT_EQ(frames(), counting(4001, 6400 - 4000));
  mic.deliver(200);
  ticks(20, [&](int) { mic.deliver(); });
  // Caught up with the clock again.
  EXPECT_EQ(frames(), counting(6401, 16 * (4800 - 150) - 6400));
  EXPECT_TRUE(notices().empty());
}

TEST_F(NotesCaptureTest, SystemSoundASecondLateStaysAlignedWithTheMicrophone) {
  host->configs.insert_or_assign("spk", StreamConfig{1, 16000, SampleFormat::I16});
  ASSERT_TRUE(start("", true).ok());
  CountingDevice mic{*host, "built-in"};
  CountingDevice speakers{*host, "spk", 15001};
  ticks(90, [&](int pass) {
    mic.deliver();
    if (pass == 71) speakers.deliver(50);  // the second that came late
    if (pass <= 20 || pass > 70) speakers.deliver();
  });
  auto got = frames();
  ASSERT_EQ(got.size(), 2u * 16 * (1800 - 150));
  EXPECT_EQ(channel(got, 2, 0), counting(1, 16 * (1800 - 150)));
  EXPECT_EQ(channel(got, 2, 1), counting(15001, 16 * (1800 - 150)));
}

TEST_F(NotesCaptureTest, AMicrophoneThatStopsHoldsTheFramesBackFiveSecondsThenGivesZeros) {
  ASSERT_TRUE(start("", false).ok());
  // One delivery, at the pass at 20 ms, then none.
  ticks(1, [&](int) { ASSERT_TRUE(host->deliver_to("built-in", counting(1, 1000))); });
  Frames all;
  for (int pass = 2; pass <= 260; ++pass) {
    ticks(1);
    auto part = frames();
    all.insert(all.end(), part.begin(), part.end());
    // At 5,020 ms the last audio is exactly 5 s old: still merely late.
    const int ms = 20 * pass;
    const int expected = ms <= 150 ? 0 : ms <= 5020 ? std::min(16 * (ms - 150), 1000) : 16 * (ms - 150);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(expected)) << "at " << ms << " ms";
  }
  Samples expected = counting(1, 1000);
  expected.resize(16 * (5200 - 150), 0);
  EXPECT_EQ(all, expected);
}

// Half the samples a real-time device gives: the frames fall behind the clock
// until they are 5 s behind, and from then on zeros fill the shortfall.
TEST_F(NotesCaptureTest, AMicrophoneDeliveringTooLittleLetsTheFramesFallAtMostFiveSecondsBehind) {
  ASSERT_TRUE(start("", false).ok());
  ticks(600, [&](int) { ASSERT_TRUE(host->deliver_to("built-in", Samples(160, 9))); });
  auto got = frames();
  ASSERT_EQ(got.size(), 16u * (12000 - 150 - 5000));
  EXPECT_EQ(std::count(got.begin(), got.end(), 9), 160 * 600);  // every sample delivered
  // Until they are 5 s behind (the pass at 10.3 s) the frames hold nothing but samples.
  EXPECT_EQ(Samples(got.begin(), got.begin() + 82400), Samples(82400, 9));
}

// A device faster than the clock: the ring keeps the newest six seconds.
TEST_F(NotesCaptureTest, TheRingKeepsTheNewestSixSecondsOfADeviceAheadOfTheClock) {
  ASSERT_TRUE(start("", false).ok());
  ticks(1, [&](int) { ASSERT_TRUE(host->deliver_to("built-in", counting(1, 120000))); });
  ticks(314);
  auto got = frames();
  Samples expected = counting(24001, 96000);
  expected.resize(16 * (6300 - 150), 0);
  EXPECT_EQ(got, expected);
}

TEST_F(NotesCaptureTest, AMeetingHasTwoChannelsAndSystemSoundIsZeroUntilItCanBeOpened) {
  host->configs.insert_or_assign("spk", Error("device busy"));
  auto started = start("", true);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  EXPECT_EQ(capture->channels, 2);

  ticks(100, [&](int pass) { host->deliver_to("built-in", Samples(320, static_cast<std::int16_t>(pass))); });
  auto first = frames();
  ASSERT_EQ(first.size(), 2u * 16 * (2000 - 150));
  EXPECT_EQ(channel(first, 2, 1), Samples(first.size() / 2, 0));
  // The microphone's samples in the order delivered, 150 ms late.
  Samples expected_mic(first.size() / 2);
  for (std::size_t f = 0; f < expected_mic.size(); ++f) expected_mic[f] = static_cast<std::int16_t>(f / 320 + 1);
  EXPECT_EQ(channel(first, 2, 0), expected_mic);

  host->change([](ScriptedHost& h) { h.configs.insert_or_assign("spk", StreamConfig{2, 48000, SampleFormat::I16}); });
  // The refresh at 4 s opens the system sound.
  ticks(100, [&](int) { host->deliver_to("built-in", Samples(320, 7)); });
  EXPECT_TRUE(host->stream_open("spk"));
  frames();
  // 20 ms of sound a pass at 48 kHz stereo, counting up, except that one
  // delivery comes a pass late.
  int delivered = 0;
  ticks(20, [&](int pass) {
    host->deliver_to("built-in", Samples(320, 7));
    for (int n = 0; n < (pass == 210 ? 0 : pass == 211 ? 2 : 1); ++n) {
      Samples stereo;
      for (int i = 0; i < 320; ++i, ++delivered)
        stereo.insert(stereo.end(), 6, static_cast<std::int16_t>(delivered + 1));
      host->deliver_to("spk", stereo);
    }
  });
  auto later = frames();
  ASSERT_EQ(later.size(), 2u * 6400);
  EXPECT_EQ(channel(later, 2, 0), Samples(6400, 7));
  // A stream opened during the recording starts 150 ms behind, as the first
  // ones did, so the late delivery leaves no gap.
  Samples system(2400, 0);
  auto sound = ramp(1, 4000);
  system.insert(system.end(), sound.begin(), sound.end());
  EXPECT_EQ(channel(later, 2, 1), system);

  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"notes: mic (default) opened at 16000 Hz",
                                                   "notes: couldn't open PC audio: audio output unavailable",
                                                   "notes: couldn't open PC audio: audio output unavailable",
                                                   "notes: PC audio (default) opened at 48000 Hz"}));
}

TEST_F(NotesCaptureTest, ConversionCarriesLeftoverSamplesFromOneDeliveryToTheNext) {
  auto started = start("USB Mic", false);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  // 48 kHz stereo in deliveries of 512 frames, no multiple of three: every
  // three input frames hold one value, counting up from 1 across deliveries.
  ticks(1, [&](int) {
    for (int d = 0; d < 10; ++d) {
      Samples stereo;
      for (int j = d * 512; j < (d + 1) * 512; ++j)
        stereo.insert(stereo.end(), 2, static_cast<std::int16_t>(j / 3 + 1));
      ASSERT_TRUE(host->deliver_to("usb", stereo));
    }
  });
  ticks(13);
  // 5,120 / 3 whole boxes; the frames due by 280 ms wait for the rest.
  EXPECT_EQ(frames(), ramp(1, 1706));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"notes: mic (chosen) opened at 48000 Hz"});
}

TEST_F(NotesCaptureTest, NoAudioIsNoticedOnceAfterSixSecondsAndItsReturnOnce) {
  auto started = start("", false);
  ASSERT_TRUE(started.ok());
  auto feed = [&](int from, int to) {
    return [this, from, to](int pass) {
      if (pass >= from && pass <= to) host->deliver_to("built-in", Samples(320, 1000));
    };
  };
  ticks(1100, feed(1, 100));  // audio until 2 s: at 8 s it is exactly 6 s old, still fresh
  EXPECT_EQ(notices().size(), 1u);
  ticks(1000, feed(1150, 1150));  // audio once more, at 23 s
  const std::string gone = "Your microphone isn't coming through. Check that it's connected.";
  using P = std::pair<std::chrono::milliseconds, std::string>;
  EXPECT_EQ(notices(), (std::vector<P>{{10000ms, gone}, {24000ms, "Your microphone is back."}, {30000ms, gone}}));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"notes: mic (default) opened at 16000 Hz", "notes: no audio from any microphone",
                                      "notes: no audio from any microphone"}));
}

TEST_F(NotesCaptureTest, SilenceIsNoticedOnceAfterAMinuteAndAgainAfterSoundAndAnotherMinute) {
  auto started = start("", false);
  ASSERT_TRUE(started.ok());
  // Every pass delivers audio; samples within ±4 are no sound. At 60 s the
  // last sound (the opening) is exactly a minute old, still fresh.
  ticks(6400, [&](int pass) {
    host->deliver_to("built-in", pass == 3250 ? Samples{0, 5, 0} : Samples{4, -4, 0, 3, -3});
  });
  const std::string muted = "We haven't heard your microphone for a minute. Is it muted?";
  using P = std::pair<std::chrono::milliseconds, std::string>;
  EXPECT_EQ(notices(), (std::vector<P>{{62000ms, muted}, {126000ms, muted}}));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"notes: mic (default) opened at 16000 Hz", "notes: microphone sends only silence",
                                      "notes: microphone sends only silence"}));
}

TEST(NotesCapture, DeviceChangesAndStreamErrorsReopenAtTheNextRefresh) {
  struct Case {
    std::string what;
    std::string mic;
    bool meeting;
    std::function<void(ScriptedHost&)> change;
    std::vector<std::string> notices;
    std::vector<std::string> log;
    std::string open_after;  // a device whose stream is open after the refresh
    std::string closed_after;
  };
  // Device settings change under the host's lock; a stream error comes from the host's own thread.
  auto edit = [](std::function<void(ScriptedHost&)> f) { return [f](ScriptedHost& h) { h.change(f); }; };
  const std::vector<Case> cases = {
      {"default microphone switched",
       "",
       false,
       edit([](ScriptedHost& h) { h.input_default = h.device_list[1]; }),
       {"Your microphone changed. Still recording."},
       {"notes: mic (default) opened at 16000 Hz", "notes: mic (default) opened at 48000 Hz after a device change"},
       "usb",
       "built-in"},
      {"default switched under a chosen microphone",
       "Built-in Mic",
       false,
       edit([](ScriptedHost& h) { h.input_default = h.device_list[1]; }),
       {},
       {"notes: mic (chosen) opened at 16000 Hz"},
       "built-in",
       "usb"},
      {"microphone stream failed",
       "",
       false,
       [](ScriptedHost& h) { h.report_error_to("built-in", "device unplugged"); },
       {"Your microphone changed. Still recording."},
       {"notes: mic (default) opened at 16000 Hz", "audio error: device unplugged",
        "notes: mic (default) opened at 16000 Hz after a device change"},
       "built-in",
       "usb"},
      {"an overrun is no failure",
       "",
       false,
       [](ScriptedHost& h) { h.report_error_to("built-in", "input buffer underrun or overrun"); },
       {},
       {"notes: mic (default) opened at 16000 Hz"},
       "built-in",
       "usb"},
      {"default speakers switched",
       "",
       true,
       edit([](ScriptedHost& h) { h.output_default = h.device_list[3]; }),
       {"Your speakers changed. Still recording."},
       {"notes: mic (default) opened at 16000 Hz", "notes: PC audio (default) opened at 48000 Hz",
        "notes: PC audio (default) opened at 44100 Hz after a device change"},
       "hdmi",
       "spk"},
      {"microphone gone",
       "",
       false,
       edit([](ScriptedHost& h) { h.input_default.reset(); }),
       {},
       {"notes: mic (default) opened at 16000 Hz"},
       "",
       "built-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto started = rig.start(c.mic, c.meeting);
    ASSERT_TRUE(started.ok());
    auto& host = rig.host;
    int before_reopen = host->opens(c.open_after);
    rig.ticks(50);
    c.change(*host);
    rig.ticks(49);
    EXPECT_TRUE(rig.notices().empty()) << "before the refresh";
    rig.ticks(1);  // the refresh at 2 s
    std::vector<std::string> sentences;
    for (const auto& [at, sentence] : rig.notices()) {
      EXPECT_EQ(at, 2000ms);
      sentences.push_back(sentence);
    }
    EXPECT_EQ(sentences, c.notices);
    EXPECT_EQ(rig.log_lines(), c.log);
    if (!c.open_after.empty()) {
      EXPECT_TRUE(host->stream_open(c.open_after));
    }
    EXPECT_FALSE(host->stream_open(c.closed_after));
    if (c.notices.empty() && !c.open_after.empty()) {
      EXPECT_EQ(host->opens(c.open_after), before_reopen);
    }
  }
}

TEST_F(NotesCaptureTest, AStopTakesEffectAtTheNextTickAndTheFramesEndAfterTheLastOnes) {
  auto started = start("", true);
  ASSERT_TRUE(started.ok());
  ticks(20, [&](int) {
    host->deliver_to("built-in", Samples(320, 5));
    host->deliver_to("spk", Samples(1920, 5));  // 20 ms at 48 kHz stereo
  });
  auto sent = frames().size();
  EXPECT_EQ(sent, 2u * 16 * (400 - 150));
  EXPECT_TRUE(host->stream_open("built-in"));
  EXPECT_TRUE(host->stream_open("spk"));
  capture->recording.stop_signal().send();
  ASSERT_TRUE(clock.release());
  Frames rest;
  ASSERT_TRUE(ended(&rest));
  EXPECT_TRUE(rest.empty()) << "frames were made after the stop";
  EXPECT_FALSE(host->stream_open());
  capture.reset();
}

TEST_F(NotesCaptureTest, DroppingTheHandleAndItsSignalsEndsTheCapture) {
  auto started = start("", false);
  ASSERT_TRUE(started.ok());
  auto frames_receiver = std::move(capture->frames);
  {
    auto signal = capture->recording.stop_signal();
    capture.reset();
    ticks(1);  // a copy of the signal still holds the capture
  }
  ASSERT_TRUE(clock.release());
  Frames part;
  bool ended_now = false;
  for (int i = 0; i < 10000 && !ended_now; ++i) {
    ended_now = frames_receiver.try_receive(part) == ChunkReceiver::Poll::Ended;
    if (!ended_now) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(ended_now);
  EXPECT_FALSE(host->stream_open());
}

TEST_F(NotesCaptureTest, DroppingTheFramesReceiverEndsTheCaptureAtItsNextSend) {
  auto started = start("", false);
  ASSERT_TRUE(started.ok());
  ticks(5);  // still inside the lag: nothing was sent
  { auto gone = std::move(capture->frames); }
  ticks(2);
  EXPECT_TRUE(host->stream_open());
  // Frames go once there are samples for them.
  ASSERT_TRUE(host->deliver_to("built-in", Samples(320, 5)));
  ASSERT_TRUE(clock.release());  // this pass sends the first frames, to nobody
  for (int i = 0; i < 10000 && host->stream_open(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(host->stream_open());
  capture.reset();
}

// A host that breaks down while it is asked for the default microphone.
class BrokenHost final : public ScriptedHost {
 public:
  std::optional<Device> default_input() override { throw std::runtime_error("host broke"); }
};

TEST(NotesCapture, StartFailuresLeaveNothingRunning) {
  struct Case {
    std::string what;
    std::function<void(ScriptedHost&)> setup;
    std::string sentence;
    std::vector<std::string> log;
  };
  const std::string none = "No microphone found. Check that one is connected.";
  const std::string speakers = "notes: PC audio (default) opened at 48000 Hz";
  const std::vector<Case> cases = {
      {"no microphone", [](ScriptedHost& h) { h.input_default.reset(); }, none, {speakers}},
      {"no configuration",
       [](ScriptedHost& h) { h.configs.erase("built-in"); },
       none,
       {"notes: couldn't open a mic: microphone unavailable", speakers}},
      {"unsupported format",
       [](ScriptedHost& h) {
         h.configs.insert_or_assign("built-in", StreamConfig{1, 48000, SampleFormat::I24});
       },
       none,
       {"notes: couldn't open a mic: unsupported sample format: I24", speakers}},
      {"streams fail to start",
       [](ScriptedHost& h) { h.play_error = Error("can't start"); },
       none,
       {"notes: couldn't open a mic: can't start", "notes: couldn't open PC audio: can't start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.setup(*rig.host);
    auto started = rig.start("", true);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().sentence(), c.sentence);
    EXPECT_EQ(rig.log_lines(), c.log);
    EXPECT_FALSE(rig.host->stream_open());
  }
  auto broken = std::make_shared<BrokenHost>();
  testing::SteppedClock clock;
  auto died = start_notes(
      "", false, [](const std::string&) {}, broken, &clock);
  ASSERT_FALSE(died.ok());
  EXPECT_EQ(died.error().sentence(), "audio thread died");
}

}  // namespace
}  // namespace pelimo::audio
