// How long a dictation waits for its text once the audio has ended, not
// counting the time the service itself takes to answer the flush.
//
//  - BM_BareSocketFlushToClose: the floor: a bare WebSocket client sends the
//    flush and reads until the service has answered and closed.
//  - BM_TranscribeAudioEndToHeard: cloud::transcribe from the end of the
//    audio channel to the returned Heard, after 2 s of 48 kHz audio.
// Compare the two in the same run (the second over the first).
#include <benchmark/benchmark.h>

#include "test_servers.h"

namespace pelimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

const char* kScript = R"({"on_flush":[
  {"type":"transcript","text":"the quick brown fox","final":true,"flushed":true},
  {"type":"summary","cost":100,"balance":1000000,"turn":"b","formatted":"The quick brown fox."}]})";

double server_answer_seconds(testing::ListenServer& server, std::size_t n) {
  auto s = server.session(n);
  return s.is_object() && s.contains("answer_ms") ? s["answer_ms"].get<double>() / 1000.0 : 0.0;
}

void BM_BareSocketFlushToClose(benchmark::State& state) {
  testing::Loop loop;
  testing::ListenServer server(loop);
  server.script(json::parse(kScript).value());
  std::string host_port = server.origin().substr(7);
  std::string port = host_port.substr(host_port.find(':') + 1);
  std::size_t n = 0;
  for (auto _ : state) {
    auto elapsed = asio::co_spawn(
                       loop.io(),
                       [&]() -> asio::awaitable<double> {
                         auto ex = co_await asio::this_coro::executor;
                         testing::websocket::stream<testing::beast::tcp_stream> ws(ex);
                         testing::tcp::resolver resolver(ex);
                         auto eps = co_await resolver.async_resolve("127.0.0.1", port, asio::use_awaitable);
                         co_await testing::beast::get_lowest_layer(ws).async_connect(eps, asio::use_awaitable);
                         testing::beast::get_lowest_layer(ws).socket().set_option(testing::tcp::no_delay(true));
                         ws.set_option(testing::websocket::stream_base::decorator(
                             [](testing::websocket::request_type& r) { r.set("Authorization", "Bearer b"); }));
                         co_await ws.async_handshake("127.0.0.1", "/v1/listen", asio::use_awaitable);
                         std::string start = R"({"format":null,"keyterms":[],"language":"en","sampleRate":16000,"type":"start"})";
                         co_await ws.async_write(asio::buffer(start), asio::use_awaitable);
                         auto t0 = Clock::now();
                         std::string flush = R"({"format":null,"type":"flush"})";
                         co_await ws.async_write(asio::buffer(flush), asio::use_awaitable);
                         for (;;) {
                           testing::beast::flat_buffer b;
                           auto [ec, bytes] = co_await ws.async_read(b, testing::use_tuple);
                           if (ec) break;
                         }
                         co_return std::chrono::duration<double>(Clock::now() - t0).count();
                       },
                       asio::use_future)
                       .get();
    state.SetIterationTime(std::max(0.0, elapsed - server_answer_seconds(server, n++)));
  }
}
BENCHMARK(BM_BareSocketFlushToClose)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_TranscribeAudioEndToHeard(benchmark::State& state) {
  testing::Loop loop;
  testing::ListenServer server(loop);
  server.script(json::parse(kScript).value());
  cloud::StreamLimits limits;
  std::size_t n = 0;
  for (auto _ : state) {
    auto [sender, receiver] = audio::make_chunk_channel();
    std::optional<audio::ChunkSender> live(std::move(sender));
    for (int i = 0; i < 200; ++i) live->send(audio::Chunk(480, static_cast<std::int16_t>(i * 37)));
    auto heard = asio::co_spawn(loop.io(),
                                cloud::transcribe({server.origin(), std::string("b"), 0, {}}, std::move(receiver),
                                                  {48000, "en", {"fox"}, std::nullopt, nullptr}, limits),
                                asio::use_future);
    std::this_thread::sleep_for(50ms);  // the queued audio goes out, as it would while speaking
    auto t_end = Clock::now();
    live.reset();  // the end of the audio
    auto result = heard.get();
    double elapsed = std::chrono::duration<double>(Clock::now() - t_end).count();
    if (!result.ok()) {
      state.SkipWithError(result.error().chain().c_str());
      break;
    }
    state.SetIterationTime(std::max(0.0, elapsed - server_answer_seconds(server, n++)));
  }
}
BENCHMARK(BM_TranscribeAudioEndToHeard)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
}  // namespace pelimo
