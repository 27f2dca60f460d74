// A spoken sentence from a 48 kHz stereo microphone (a PulseAudio pipe source)
// through the dictation capture and the streaming client to the stand-in
// service, all over real sockets and a real sound server.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud/stream/transcribe.h"
#include "input/audio/capture.h"
#include "platform/pulse/pipe_source.h"
#include "platform/pulse/pulse_host.h"
#include "standin_process.h"
#include "support/desktop_part.h"
#include "support/desktop_test.h"
#include "util/base64.h"

namespace pelimo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSentence =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// Passes the capture's chunks on to the transcription, counting their samples.
boost::asio::awaitable<void> count_through(audio::ChunkReceiver from, audio::ChunkSender to,
                                           std::atomic<std::size_t>& samples) {
  while (auto chunk = co_await from.receive()) {
    samples += chunk->size();
    to.send(std::move(*chunk));
  }
}

// The microphone's own sample format: the sound server converts it to one the
// capture reads, so every one of them dictates.
struct MicFormat {
  const char* device;  // the microphone's format
  const char* pipe;    // the format the test writes in
  const char* sox;     // the same encoding as sox writes it
  unsigned bytes;      // per sample
};

class DictationAudio : public ::testing::TestWithParam<MicFormat> {};

INSTANTIATE_TEST_SUITE_P(Formats, DictationAudio,
                         ::testing::Values(MicFormat{"s16le", "s16le", "-e signed-integer -b 16", 2},
                                           MicFormat{"s24le", "s16le", "-e signed-integer -b 16", 2},
                                           MicFormat{"u8", "u8", "-e unsigned-integer -b 8", 1}),
                         [](const auto& info) { return std::string(info.param.device); });

TEST_P(DictationAudio, ASpokenSentenceReachesTheServiceAs16kMonoAndComesBackHeard) {
  PELIMO_NEEDS_DESKTOP_PART(testing::sound_server_running(), "no sound server: run inside scripts/with-desktop.sh");
  const MicFormat format = GetParam();
  testing::StandinProcess standin(PELIMO_STANDIN_PATH);
  ASSERT_NE(standin.port(), 0);
  const std::string token = standin.post("/__control/sessions", {{"email", "audio@example.org"}})["token"];
  standin.post("/__control/listen", json::Value::parse(R"({"keep_audio":true,"on_flush":[
      {"type":"transcript","text":"She was sensible","final":true,"flushed":true},
      {"type":"summary","cost":1200,"balance":5000000,"turn":"e2e-1","formatted":"She was sensible."}]})"));

  const std::string stereo48k = testing::recording_samples(kSentence, 48000, 2, format.sox);
  const std::string mono16k = testing::recording_samples(kSentence, 16000, 1);
  ASSERT_EQ(stereo48k.size(), 113600u * 3 * 2 * format.bytes);  // 7.1 s
  testing::PipeSource mic("pelimo_dictation_mic", "DictationMic", 48000, 2, format.pipe,
                         format.device == format.pipe ? "" : format.device);
  ASSERT_TRUE(mic.loaded());

  auto capture = audio::start("DictationMic", platform::audio::make_pulse_host());
  ASSERT_TRUE(capture.ok()) << capture.error().chain();
  EXPECT_EQ(capture->sample_rate, 48000u);

  boost::asio::io_context io;
  std::vector<std::string> shown;
  cloud::StreamRequest request{capture->sample_rate, "en", {"Elinor"}, std::nullopt,
                               [&](const cloud::Progress& p) {
                                 if (p.is_text()) shown.push_back(p.as_text());
                               }};
  auto [to_stream, streamed] = audio::make_chunk_channel();
  std::atomic<std::size_t> captured{0};
  boost::asio::co_spawn(io, count_through(std::move(capture->chunks), std::move(to_stream), captured),
                        boost::asio::detached);
  auto heard = boost::asio::co_spawn(
      io, cloud::transcribe({standin.origin(), token, 0, {}}, std::move(streamed), request), boost::asio::use_future);
  std::thread runner([&] { io.run(); });

  ASSERT_TRUE(mic.write(stereo48k));
  // The server hands over what is left in the pipe: every frame of the 7.1 s, as mono.
  EXPECT_TRUE(testing::eventually([&] { return captured.load() >= 113600u * 3; }, 20s, 10ms)) << captured.load();
  capture->stop.send();
  ASSERT_EQ(heard.wait_for(30s), std::future_status::ready);
  runner.join();
  auto result = heard.get();
  ASSERT_TRUE(result.ok()) << result.error().chain();
  EXPECT_EQ(result->text, "She was sensible");
  EXPECT_EQ(result->turn, "e2e-1");
  EXPECT_DOUBLE_EQ(result->cost, 0.0012);
  EXPECT_DOUBLE_EQ(result->balance, 5.0);
  EXPECT_EQ(result->formatted, "She was sensible.");
  EXPECT_DOUBLE_EQ(result->seconds, 7.1);
  EXPECT_EQ(shown, std::vector<std::string>{"She was sensible"});

  auto sessions = standin.get("/__control/listen");
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  const auto& s = sessions[0];
  EXPECT_EQ(s["start"]["sampleRate"], 16000);
  EXPECT_EQ(s["authorization"], "Bearer " + token);
  EXPECT_EQ(s["audio_bytes"], mono16k.size());
  auto received = base64::decode(s["audio"].get<std::string>());
  ASSERT_TRUE(received);
  // The same sentence: what arrived follows the original 16 kHz recording.
  EXPECT_GT(correlation(samples_of(std::string(received->begin(), received->end())), samples_of(mono16k)), 0.95);
  standin.expect_no_refusals();
}

}  // namespace
}  // namespace pelimo
