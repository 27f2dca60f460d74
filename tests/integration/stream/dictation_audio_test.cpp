// A spoken sentence from a 48 kHz stereo microphone (a PulseAudio pipe source)
// through the dictation capture and the streaming client to the stand-in
// service, all over real sockets and a real sound server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cloud/stream/transcribe.h"
#include "input/audio/capture.h"
#include "platform/pulse/pipe_source.h"
#include "util/base64.h"

namespace pelimo {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr const char* kSentence =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

// The stand-in service as its own process on a free port.
class StandIn {
 public:
  StandIn() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(PELIMO_STANDIN_PATH, PELIMO_STANDIN_PATH, "--port", "0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) port_ = static_cast<unsigned short>(std::stoi(line));
  }
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  json::Value control(http::verb method, const std::string& target, const std::string& body = "") {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    auto parsed = json::parse(res.body());
    return parsed ? *parsed : json::Value(nullptr);
  }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// The sentence as raw s16le samples, converted repeatably by sox.
std::string sox_raw(const std::string& args) {
  std::string path = "/tmp/pelimo-sentence-" + std::to_string(::getpid()) + ".raw";
  if (std::system(("sox -D " + std::string(kSentence) + " -t raw -e signed-integer -b 16 " + args + " " + path).c_str()) != 0)
    return "";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::remove(path.c_str());
  return bytes.str();
}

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

TEST(DictationAudio, ASpokenSentenceReachesTheServiceAs16kMonoAndComesBackHeard) {
  if (!testing::sound_server_running()) GTEST_SKIP() << "no sound server: run inside scripts/with-desktop.sh";
  StandIn standin;
  ASSERT_NE(standin.port(), 0);
  standin.control(http::verb::post, "/__control/listen", R"({"keep_audio":true,"on_flush":[
      {"type":"transcript","text":"She was sensible","final":true,"flushed":true},
      {"type":"summary","cost":1200,"balance":5000000,"turn":"e2e-1","formatted":"She was sensible."}]})");

  const std::string stereo48k = sox_raw("-r 48000 -c 2");
  const std::string mono16k = sox_raw("-r 16000 -c 1");
  ASSERT_EQ(stereo48k.size(), 113600u * 3 * 2 * 2);  // 7.1 s
  testing::PipeSource mic("pelimo_dictation_mic", "DictationMic", 48000, 2);
  ASSERT_TRUE(mic.loaded());

  auto capture = audio::start("DictationMic");
  ASSERT_TRUE(capture.ok()) << capture.error().chain();
  EXPECT_EQ(capture->sample_rate, 48000u);

  boost::asio::io_context io;
  std::vector<std::string> shown;
  cloud::StreamRequest request{capture->sample_rate, "en", {"Elinor"}, std::nullopt,
                               [&](const cloud::Progress& p) {
                                 if (p.is_text()) shown.push_back(p.as_text());
                               }};
  auto heard = boost::asio::co_spawn(
      io, cloud::transcribe({standin.origin(), std::string("tok-e2e"), 0, {}}, std::move(capture->chunks), request),
      boost::asio::use_future);
  std::thread runner([&] { io.run(); });

  ASSERT_TRUE(mic.write(stereo48k));
  std::this_thread::sleep_for(1s);  // the server hands over what it read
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

  auto sessions = standin.control(http::verb::get, "/__control/listen");
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  const auto& s = sessions[0];
  EXPECT_EQ(s["start"]["sampleRate"], 16000);
  EXPECT_EQ(s["authorization"], "Bearer tok-e2e");
  EXPECT_EQ(s["audio_bytes"], mono16k.size());
  auto received = base64::decode(s["audio"].get<std::string>());
  ASSERT_TRUE(received);
  // The same sentence: what arrived follows the original 16 kHz recording.
  EXPECT_GT(correlation(samples_of(std::string(received->begin(), received->end())), samples_of(mono16k)), 0.95);
}

}  // namespace
}  // namespace pelimo
