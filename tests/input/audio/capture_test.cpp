/*
 * Drives microphone capture against a scripted host, from choosing a device to the end of the
 * chunk channel, with no real sound hardware. A test sets the host's devices, formats and failures
 * first, then opens a stream or starts a capture, feeds samples in through the host and reads mono
 * chunks from the receiver. The host is shared with the capture's own thread, so results are
 * polled for a bounded time. A capture runs until its stop sender is used or dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app.h"
#include "input/audio/capture.h"
#include "input/audio/commands.h"
#include "input/audio/scripted_host.h"
#include "support/fake_shell.h"

namespace pelimo::audio {
namespace {

using testing::ScriptedHost;
using namespace std::chrono_literals;

// The two flags say whether the device takes input and whether it gives output; picking and
// listing microphones depend on the first.
Device mic(std::string id, std::string name) { return {std::move(id), std::move(name), true, false}; }
Device speaker(std::string id, std::string name) { return {std::move(id), std::move(name), false, true}; }

// The default microphone is last in the list and differs from the USB one in rate, channels and
// format, so a wrong pick shows in the id or in the sample rate.
std::shared_ptr<ScriptedHost> dictation_desk() {
  auto h = std::make_shared<ScriptedHost>();
  h->device_list = {mic("usb", "USB Mic"), speaker("spk", "Speakers"), mic("built-in", "Built-in Mic")};
  h->input_default = h->device_list[2];
  h->output_default = h->device_list[1];
  h->configs.emplace("usb", StreamConfig{2, 48000, SampleFormat::F32});
  h->configs.emplace("built-in", StreamConfig{1, 44100, SampleFormat::I16});
  return h;
}

// Waits (briefly) for the next chunk or the end of the channel.
ChunkReceiver::Poll next(ChunkReceiver& r, Chunk& out) {
  // At most 400 waits of 5 ms, about two seconds; a result of Empty therefore means that nothing
  // came in time, and it fails the caller's check instead of hanging the test.
  for (int i = 0; i < 400; ++i) {
    auto p = r.try_receive(out);
    if (p != ChunkReceiver::Poll::Empty) return p;
    std::this_thread::sleep_for(5ms);
  }
  return ChunkReceiver::Poll::Empty;
}

// Installs a host for one test and leaves none behind.
struct InstalledHost {
  explicit InstalledHost(std::shared_ptr<Host> h) { install_host(std::move(h)); }
  // The installed host is global state, so it is cleared in the destructor, which also runs when a
  // failed ASSERT leaves the test early.
  ~InstalledHost() { install_host(nullptr); }
};

TEST(PickDevice, NamesAreMatchedExactlyAmongInputsElseTheDefault) {
  auto h = dictation_desk();
  struct Case { std::string name; std::string expected_id; };
  // A name in the wrong case, the name of an output and an unknown name all fall back to the
  // default, just as an empty name does.
  for (const auto& c : {Case{"", "built-in"}, Case{"USB Mic", "usb"}, Case{"usb mic", "built-in"},
                        Case{"Speakers", "built-in"}, Case{"Nothing", "built-in"}}) {
    auto d = pick_device(*h, c.name);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->id, c.expected_id) << c.name;
  }
  // A failed enumeration only rules out the search by name: the default is still used, and no
  // device results only when that is missing too.
  h->enumeration_fails = true;
  EXPECT_EQ(pick_device(*h, "USB Mic")->id, "built-in");
  h->input_default.reset();
  EXPECT_FALSE(pick_device(*h, "USB Mic"));
}

TEST(ListMics, InputNamesInSystemOrderAndEmptyOnFailure) {
  auto h = dictation_desk();
  EXPECT_EQ(list_mics(*h), (std::vector<std::string>{"USB Mic", "Built-in Mic"}));
  h->enumeration_fails = true;
  EXPECT_TRUE(list_mics(*h).empty());
}

TEST(ListMics, CommandRunsOnTheBlockingPoolAndNeverFails) {
  auto h = dictation_desk();
  InstalledHost installed(h);
  testing::FakeShell shell;
  FakeClock clock;
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  app::App app{shell, clock, io.get_executor(), pool.get_executor(), {}, {}};
  auto run = [&] {
    auto f = boost::asio::co_spawn(io, list_mics_command(app, json::Value::object()), boost::asio::use_future);
    // An io_context that has run out of work stays stopped, so without the restart the second run
    // would return at once and get() would wait forever.
    io.restart();
    io.run();
    return f.get();
  };
  auto names = run();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(json::compact(*names), R"(["USB Mic","Built-in Mic"])");
  h->enumeration_fails = true;
  EXPECT_EQ(json::compact(*run()), "[]");
}

TEST(Host, StartUsesTheInstalledOneAndWithoutOneThereIsNoMicrophone) {
  {
    // With nothing installed, host() still gives an object that can be asked: it lists no
    // microphones, and start fails with an ordinary error.
    InstalledHost none(nullptr);
    EXPECT_TRUE(list_mics(*host()).empty());
    auto refused = start("");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().sentence(), "no microphone found");
  }
  auto h = dictation_desk();
  InstalledHost installed(h);
  // The USB microphone is not the default, so its id below shows that the name reached the
  // installed host.
  auto capture = start("USB Mic");
  ASSERT_TRUE(capture.ok()) << capture.error().chain();
  EXPECT_EQ(capture->sample_rate, 48000u);
  EXPECT_EQ(h->opened_device(), "usb");
  capture->stop.send();
}

TEST(OpenStream, FailuresCarryTheirSentences) {
  struct Case {
    std::string what;
    std::function<void(ScriptedHost&)> setup;
    std::string sentence;
    std::vector<std::string> causes;
  };
  // Each case breaks one later step of opening: finding a device, reading its configuration,
  // accepting the format, building the stream, playing it. Only the configuration failure wraps
  // the host's error as a cause; build and play errors pass through unchanged.
  std::vector<Case> cases = {
      {"no device", [](ScriptedHost& h) { h.input_default.reset(); h.device_list.clear(); }, "no microphone found", {}},
      {"config", [](ScriptedHost& h) { h.configs.erase("built-in"); }, "microphone unavailable", {"no configuration"}},
      {"format", [](ScriptedHost& h) { h.configs.insert_or_assign("built-in", StreamConfig{1, 48000, SampleFormat::I24}); },
       "unsupported mic sample format: I24", {}},
      {"build", [](ScriptedHost& h) { h.build_error = Error("device busy"); }, "device busy", {}},
      {"play", [](ScriptedHost& h) { h.play_error = Error("can't start"); }, "can't start", {}},
  };
  for (const auto& c : cases) {
    auto h = dictation_desk();
    c.setup(*h);
    auto [sender, receiver] = make_chunk_channel();
    auto opened = open_stream(*h, "", sender);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error().sentence(), c.sentence) << c.what;
    EXPECT_EQ(opened.error().causes(), c.causes) << c.what;
  }
}

TEST(OpenWith, RefusesFormatsOutsideTheFourAndFlagsStreamErrors) {
  auto h = dictation_desk();
  auto [sender, receiver] = make_chunk_channel();
  // The refusal here says "sample format", while open_stream says "mic sample format" for the
  // microphone it picks itself.
  auto refused = open_with(*h, h->device_list[1], StreamConfig{2, 48000, SampleFormat::U8}, sender, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "unsupported sample format: U8");

  auto failed = std::make_shared<std::atomic<bool>>(false);
  // The caller supplies both device and configuration, so an output can be opened although the
  // host holds no configuration for "spk".
  auto opened = open_with(*h, h->device_list[1], StreamConfig{2, 48000, SampleFormat::I16}, sender, failed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_EQ(h->opened_device(), "spk");
  // An underrun or overrun is passing trouble and leaves the flag alone; another stream error sets
  // it.
  h->report_error("input buffer underrun or overrun");
  EXPECT_FALSE(failed->load());
  h->report_error("device unplugged");
  EXPECT_TRUE(failed->load());
}

TEST(Start, DeliversFoldedChunksUntilStoppedThenEnds) {
  auto h = dictation_desk();
  auto capture = start("USB Mic", h);
  ASSERT_TRUE(capture.ok()) << capture.error().chain();
  EXPECT_EQ(capture->sample_rate, 48000u);
  EXPECT_TRUE(h->stream_playing());
  // The frames are stereo: (32767 + 32767) / 2 is 32767, (16383 - 16383) / 2 is 0, and the lone
  // last sample is still halved, -32767 / 2 truncating to -16383.
  ASSERT_TRUE(h->deliver(std::vector<float>{1.0f, 1.0f, 0.5f, -0.5f, -1.0f}));
  ASSERT_TRUE(h->deliver(std::vector<float>{}));
  // The stop is sent before anything is read, so the two chunks already delivered, the empty one
  // included, must still come out ahead of the end.
  capture->stop.send();
  Chunk c;
  ASSERT_EQ(next(capture->chunks, c), ChunkReceiver::Poll::Chunk);
  EXPECT_EQ(c, (Chunk{32767, 0, -16383}));
  ASSERT_EQ(next(capture->chunks, c), ChunkReceiver::Poll::Chunk);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(next(capture->chunks, c), ChunkReceiver::Poll::Ended);
  // Checked without waiting, so the stream has to be closed before the channel reports its end.
  EXPECT_FALSE(h->stream_open());
}

TEST(Start, DroppingEveryStopSenderEndsTheCaptureToo) {
  auto h = dictation_desk();
  auto capture = start("", h);
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(capture->sample_rate, 44100u);
  {
    // The move leaves this local as the only sender, and the closing brace destroys it without a
    // send.
    auto stop = std::move(capture->stop);
  }
  Chunk c;
  EXPECT_EQ(next(capture->chunks, c), ChunkReceiver::Poll::Ended);
  EXPECT_FALSE(h->stream_open());
}

TEST(Start, ReportsTheThreadsFailure) {
  auto h = dictation_desk();
  h->configs.insert_or_assign("built-in", StreamConfig{1, 48000, SampleFormat::I64});
  auto capture = start("", h);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().sentence(), "unsupported mic sample format: I64");
}

TEST(Start, AThreadThatDoesNotReportInTimeFailsAndClosesItsStreamLater) {
  auto h = dictation_desk();
  // Far longer than the limit, so that a start that waited for the thread
  // shows even on a machine too busy to keep time closely.
  h->build_delay = 3s;
  auto t0 = std::chrono::steady_clock::now();
  auto capture = start("", h, 50ms);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().sentence(), "microphone unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The late stream opens and is closed at once, since nobody holds the stop sender.
  for (int i = 0; i < 2000 && (h->opened_device().empty() || h->stream_open()); ++i) std::this_thread::sleep_for(5ms);
  // The loop above also waits for a device to be recorded, because a stream that has not opened
  // yet reads as closed too.
  EXPECT_EQ(h->opened_device(), "built-in");
  EXPECT_FALSE(h->stream_open());
}

TEST(Start, ChunksAfterTheReceiverIsGoneAreDropped) {
  auto h = dictation_desk();
  auto capture = start("", h);
  ASSERT_TRUE(capture.ok());
  { auto gone = std::move(capture->chunks); }
  // The delivery must still be accepted with nobody left to read the chunk; the capture is then
  // stopped through its sender as usual.
  EXPECT_TRUE(h->deliver(std::vector<std::int16_t>{1, 2, 3}));
  capture->stop.send();
}

}  // namespace
}  // namespace pelimo::audio
