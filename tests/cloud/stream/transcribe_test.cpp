/*
 * Drives cloud::transcribe from queued audio to its result against local servers and compares both
 * ends: what the call returns and reports, and what the server recorded. A test declares the Loop
 * first, since server and client both run on it, then scripts the server before making the call.
 * The recorded session is read afterwards, because the server may finish it slightly later than
 * the client. Some tests wait on real time limits, so their bounds leave room on both sides.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "support/files.h"
#include "test_servers.h"
#include "util/base64.h"

namespace pelimo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::ListenServer;
using testing::Loop;
using Samples = std::vector<std::int16_t>;
using Clock = std::chrono::steady_clock;

// Everything the progress callback was given, in order.
struct Reports {
  // Held while the callback appends. The tests read the lists without it, once the call has
  // returned.
  std::mutex mu;
  std::vector<std::string> texts;
  std::vector<float> levels;
  ProgressFn fn() {
    // Captures `this`, so the Reports object must outlive the call that uses the callback.
    return [this](const Progress& p) {
      std::lock_guard lock(mu);
      if (p.is_text())
        texts.push_back(p.as_text());
      else
        levels.push_back(p.as_level());
    };
  }
};

// A finished capture: the chunks are queued and the channel has ended.
audio::ChunkReceiver captured(const std::vector<Samples>& chunks) {
  // The sender is destroyed when this function returns, and that ends the channel; a test that
  // needs it open makes its own.
  auto [sender, receiver] = audio::make_chunk_channel();
  for (const auto& c : chunks) sender.send(c);
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(receiver);
}

std::string le_bytes(const Samples& s) {
  std::string out;
  for (auto x : s) {
    // Made unsigned first, so the shift brings in no sign bits: -2 becomes 0xFFFE and goes out as
    // FE FF, low byte first.
    auto u = static_cast<std::uint16_t>(x);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The session holds its audio as base64, and the tests that read it script "keep_audio". Text that
// does not decode gives an empty string, which then fails the comparison with the expected bytes.
std::string audio_of(const json::Value& session) {
  auto bytes = base64::decode(session["audio"].get<std::string>());
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// The token is the one ListenServer accepts. Workspace 0 means none is named to the service, and
// the last member, a list of extra roots, stays empty.
StreamService service_for(const std::string& origin, std::uint64_t workspace = 0) {
  return StreamService{origin, std::string("tok-1"), workspace, {}};
}

// An hour between levels keeps them out of a short test, as the first level has to wait for the
// interval too.
StreamLimits quiet_levels() {
  StreamLimits l;
  l.level_every = std::chrono::hours(1);
  return l;
}

TEST(Transcribe, StreamsDownsampledAudioBetweenExactStartAndFlushMessages) {
  Loop loop;
  ListenServer server(loop);
  // The partial "how" arrives during the audio and the final pieces after the flush. The summary's
  // null text leaves the result to be built from the transcripts.
  json::Value script = json::parse(R"({
    "keep_audio": true,
    "on_audio": [{"type":"transcript","text":"how","final":false,"flushed":false}],
    "on_flush": [
      {"type":"transcript","text":"Hello","final":true,"flushed":false},
      {"type":"transcript","text":"there","final":true,"flushed":true},
      {"type":"summary","cost":2500,"balance":1250000,"turn":"turn-9","text":null,
       "formatted":"Hello there.","instruction":null}
    ]})").value();
  server.script(script);

  // 976 samples at 48 kHz in uneven chunks; boxes of three cross chunk edges.
  std::vector<Samples> chunks = {Samples(10), Samples(5), Samples(960), Samples(1), Samples()};
  Samples all;
  int v = -4000;
  for (auto& c : chunks)
    for (auto& s : c) {
      // The remainder keeps the value within 8999 of zero, so the cast loses nothing. The first
      // three samples are -4000, -6983 and -456, whose mean is -3813.
      s = static_cast<std::int16_t>(v);
      v = (v * 31 + 17) % 9000;
      all.push_back(s);
    }
  std::vector<std::string> terms;
  for (int i = 0; i < 60; ++i) terms.push_back("w" + std::to_string(i));

  Reports reports;
  // Captured at 48 kHz, yet the start message below must announce 16000, the rate after
  // downsampling.
  StreamRequest request{48000, "en", terms, FormatContext{"casual", "Mail", terms, {"sig", "addr"}, "de"}, reports.fn()};
  auto heard = loop.transcribe(service_for(server.origin(), 42), captured(chunks), request, quiet_levels());
  ASSERT_TRUE(heard.ok()) << heard.error().chain();

  auto session = server.session();
  // Null means that no session was recorded within about five seconds.
  ASSERT_FALSE(session.is_null());
  EXPECT_FALSE(session.contains("error")) << session.dump();
  std::string quoted_all, quoted_50;
  for (int i = 0; i < 60; ++i) {
    std::string q = (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    quoted_all += q;
    if (i < 50) quoted_50 += q;
  }
  std::string format = R"({"app":"Mail","level":"casual","snippetTriggers":["sig","addr"],"translateTo":"de","vocabulary":[)" +
                       quoted_all + "]}";
  EXPECT_EQ(session["start_text"], R"({"format":)" + format + R"(,"keyterms":[)" + quoted_50 +
                                       R"(],"language":"en","sampleRate":16000,"type":"start"})");
  EXPECT_EQ(session["flush_text"], R"({"format":)" + format + R"(,"type":"flush"})");
  EXPECT_EQ(session["authorization"], "Bearer tok-1");
  EXPECT_EQ(session["workspace"], "42");

  // One binary message per chunk, empty ones included, holding the means of
  // consecutive triples of the whole stream.
  EXPECT_EQ(session["frame_bytes"], json::parse("[6,4,640,0,0]").value());
  // Ten samples give three means and carry one sample over. With the next five that makes two more
  // means, and 960 give 320. The last single sample never completes a triple, so 325 means come
  // from 975 of the 976 samples. At two bytes each, that explains the frame sizes above.
  Samples means;
  for (std::size_t i = 0; i + 3 <= all.size(); i += 3)
    means.push_back(static_cast<std::int16_t>((all[i] + all[i + 1] + all[i + 2]) / 3));
  EXPECT_EQ(audio_of(session), le_bytes(means));

  // Final pieces are joined with a space, and the partial "how" is gone.
  EXPECT_EQ(heard->text, "Hello there");
  EXPECT_EQ(heard->turn, "turn-9");
  // The service counts in millionths: 2500 becomes 0.0025 and 1250000 becomes 1.25.
  EXPECT_DOUBLE_EQ(heard->cost, 0.0025);
  EXPECT_DOUBLE_EQ(heard->balance, 1.25);
  EXPECT_EQ(heard->formatted, "Hello there.");
  EXPECT_FALSE(heard->instruction);
  // Counts captured samples at the capture rate, including the one that was never sent.
  EXPECT_DOUBLE_EQ(heard->seconds, 976.0 / 48000.0);
  // A partial is reported as it comes; each final piece reports the whole text so far.
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"how", "Hello", "Hello there"}));
  EXPECT_TRUE(reports.levels.empty());
  server.expect_no_refusals();
}

TEST(Transcribe, RatesUpTo16kGoOutUnchangedAndNoContextSendsNullFormat) {
  for (std::uint32_t rate : {16000u, 8000u}) {
    Loop loop;
    ListenServer server(loop);
    server.script(json::parse(R"({"keep_audio":true})").value());
    std::vector<Samples> chunks = {{1, -2, 3}, {32767, -32768, 0, 5, 6, 7, 8}};
    // Neither a context nor a progress callback is required.
    StreamRequest request{rate, "fr", {}, std::nullopt, nullptr};
    auto heard = loop.transcribe(service_for(server.origin()), captured(chunks), request, quiet_levels());
    ASSERT_TRUE(heard.ok()) << heard.error().chain();
    auto session = server.session();
    EXPECT_EQ(session["start_text"],
              R"({"format":null,"keyterms":[],"language":"fr","sampleRate":)" + std::to_string(rate) + R"(,"type":"start"})");
    EXPECT_EQ(session["flush_text"], R"({"format":null,"type":"flush"})");
    // The second chunk holds both ends of the 16-bit range, which must pass through unscaled.
    EXPECT_EQ(audio_of(session), le_bytes(chunks[0]) + le_bytes(chunks[1]));
    // Workspace 0 reaches the server as no workspace at all, not as "0".
    EXPECT_TRUE(session["workspace"].is_null());
    // Empty text is still a success when audio was sent.
    EXPECT_EQ(heard->text, "");
    EXPECT_EQ(heard->turn, "standin-1");
    EXPECT_DOUBLE_EQ(heard->seconds, 10.0 / rate);
    server.expect_no_refusals();
  }
}

TEST(Transcribe, LevelsFollowTheChunkAndOnlyWhenDue) {
  Loop loop;
  ListenServer server(loop);
  std::vector<Samples> chunks = {Samples(8, 32767), Samples(8, 0), {2731, -2731}, {}};
  StreamLimits every_chunk;
  // With no interval, a level is due after each chunk.
  every_chunk.level_every = 0ms;
  Reports reports;
  auto heard = loop.transcribe(service_for(server.origin()), captured(chunks), {16000, "en", {}, {}, reports.fn()},
                               every_chunk);
  ASSERT_TRUE(heard.ok());
  ASSERT_EQ(reports.levels.size(), 4u);
  EXPECT_EQ(reports.levels[0], 1.0f);
  EXPECT_EQ(reports.levels[1], 0.0f);
  // The two samples have opposite signs and must not cancel out. Their size is 2731 / 32768, about
  // 0.083, and the level is about six times that, while full scale is reported as 1.
  EXPECT_NEAR(reports.levels[2], 0.5f, 1e-4);
  // An empty chunk counts as silence instead of dividing by its zero length.
  EXPECT_EQ(reports.levels[3], 0.0f);

  Reports none;
  ASSERT_TRUE(loop.transcribe(service_for(server.origin()), captured(chunks), {16000, "en", {}, {}, none.fn()},
                              quiet_levels())
                  .ok());
  EXPECT_TRUE(none.levels.empty());
}

TEST(Transcribe, SkipsUnreadableMessagesAndFailsWithTheServicesError) {
  Loop loop;
  ListenServer server(loop);
  // The first three entries cannot be read: broken JSON, a transcript without `flushed`, a summary
  // without `turn`. They are skipped and the call goes on. The error comes after a valid summary
  // and still decides the result.
  server.script(json::parse(R"({"on_flush": [
      "not json",
      {"type":"transcript","text":"kept","final":true},
      {"type":"summary","cost":1,"balance":2},
      {"type":"transcript","text":"one","final":true,"flushed":false},
      {"type":"summary","cost":1,"balance":2,"turn":"t"},
      {"type":"error","message":"You're out of credit."}
    ]})").value());
  Reports reports;
  auto heard = loop.transcribe(service_for(server.origin()), captured({{1, 2}}), {16000, "en", {}, {}, reports.fn()},
                               quiet_levels());
  ASSERT_FALSE(heard.ok());
  EXPECT_EQ(heard.error().sentence(), "You're out of credit.");
  EXPECT_TRUE(heard.error().causes().empty());
  // "kept" is missing because its message was unreadable as a whole.
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"one"}));
}

TEST(Transcribe, ASilentServiceGetsTheCloseMessageAfterSevenSecondsAndTheCallReturnsByEightAndAHalf) {
  Loop loop;
  ListenServer server(loop);
  server.script(json::parse(R"({"silent":true})").value());
  auto t0 = Clock::now();
  auto heard = loop.transcribe(service_for(server.origin()), captured({{5, 5}}), {16000, "en", {}, {}, nullptr},
                               quiet_levels());
  auto took = Clock::now() - t0;
  // Silence after the flush is no failure: audio was sent, so the call succeeds with empty text.
  ASSERT_TRUE(heard.ok()) << heard.error().chain();
  EXPECT_EQ(heard->text, "");
  // Seven seconds until the close message, then one and a half more for an answer that never
  // comes.
  EXPECT_GE(took, 8500ms);
  EXPECT_LT(took, 10s);
  auto session = server.session();
  EXPECT_EQ(session["close_message"], true);
  EXPECT_GE(session["close_message_ms"].get<double>(), 6800.0);  // timed from the server's side
  EXPECT_LT(session["close_message_ms"].get<double>(), 7500.0);
  EXPECT_EQ(session["closed_by"], "client");
}

TEST(Transcribe, AServiceThatClosesWhileAudioStillArrivesEndsTheCallWithWhatItHolds) {
  Loop loop;
  ListenServer server(loop);
  server.script(json::parse(R"({"close_after_bytes": 300,
      "on_audio": [{"type":"transcript","text":"so far","final":true,"flushed":false}]})").value());
  // The sender stays alive in this test, so the channel does not end and only the server's close
  // can finish the call.
  auto [sender, receiver] = audio::make_chunk_channel();
  sender.send(Samples(100, 1));
  // Each chunk is 200 bytes, so the 300-byte limit is crossed in the second one. Both were sent,
  // which makes 200 samples in the result.
  sender.send(Samples(100, 2));
  auto t0 = Clock::now();
  auto heard = loop.transcribe(service_for(server.origin()), std::move(receiver), {16000, "en", {}, {}, nullptr},
                               quiet_levels(), 5s);
  ASSERT_TRUE(heard.ok()) << heard.error().chain();
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(heard->text, "so far");
  EXPECT_DOUBLE_EQ(heard->seconds, 200.0 / 16000);
  auto session = server.session();
  // The audio never ended, so no flush was sent.
  EXPECT_TRUE(session["flush"].is_null());
  EXPECT_EQ(session["closed_by"], "server");
  sender.send(Samples(3));  // the capture goes on; nobody listens any more
}

TEST(Transcribe, OpeningFailures) {
  Loop loop;
  ListenServer server(loop);
  // A port that was open a moment ago and is closed now.
  std::string closed_origin;
  {
    // Port 0 lets the system choose a free port. The acceptor closes at the end of the block, so a
    // later connection is refused.
    testing::tcp::acceptor a(loop.io(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_origin = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  }
  struct Case {
    std::string what;
    json::Value script;
    std::string origin;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {"401", json::parse(R"({"reject":401})").value(), server.origin(), "Please sign in to Pelimo again."},
      {"500", json::parse(R"({"reject":500})").value(), server.origin(), "Couldn't reach Pelimo. Check your connection."},
      {"closed port", json::Value::object(), closed_origin, "Couldn't reach Pelimo. Check your connection."},
      {"no scheme", json::Value::object(), "127.0.0.1:1", "Couldn't reach Pelimo. Check your connection."},
  };
  // Only the 401 asks for a new sign-in; a 500, a refused connection and an unusable origin share
  // one sentence. None carries further causes.
  for (const auto& c : cases) {
    server.script(c.script);
    auto heard = loop.transcribe(service_for(c.origin), captured({{1}}), {16000, "en", {}, {}, nullptr});
    ASSERT_FALSE(heard.ok()) << c.what;
    EXPECT_EQ(heard.error().sentence(), c.sentence) << c.what;
    EXPECT_TRUE(heard.error().causes().empty()) << c.what;
  }

  // A token the service holds no session for.
  server.script(json::Value::object());
  // The server knows a single token, and this is not it. The refusal must read like the scripted
  // 401.
  StreamService ended{server.origin(), std::string("tok-ended"), 0, {}};
  auto heard = loop.transcribe(ended, captured({{1}}), {16000, "en", {}, {}, nullptr});
  ASSERT_FALSE(heard.ok());
  EXPECT_EQ(heard.error().sentence(), "Please sign in to Pelimo again.");
  // The one refusal: that upgrade.
  const json::Value problems = server.problems();
  // The scripted rejections add no entry to this list, so one entry is expected.
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  EXPECT_EQ(problems[0]["request"], "GET /v1/listen");
  // Without this the server's destructor would find the entry and fail the test.
  server.forget_refusals();
}

TEST(Transcribe, NothingGoesOutWithoutAUsableSessionToken) {
  Loop loop;
  ListenServer server(loop);
  // No token at all, which asks for a first sign-in, not a new one.
  StreamService signed_out{server.origin(), std::nullopt, 0, {}};
  auto heard = loop.transcribe(signed_out, captured({{1}}), {16000, "en", {}, {}, nullptr});
  ASSERT_FALSE(heard.ok());
  EXPECT_EQ(heard.error().sentence(), "Sign in to Pelimo to start dictating");

  // A line break cannot be part of a header value, so this token must be refused before
  // connecting. The sentence must not blame the connection.
  StreamService broken{server.origin(), std::string("abc\ndef"), 0, {}};
  heard = loop.transcribe(broken, captured({{1}}), {16000, "en", {}, {}, nullptr});
  ASSERT_FALSE(heard.ok());
  EXPECT_NE(heard.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
  // Covers both calls: neither opened even a TCP connection.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(Transcribe, NoAudioAndNoTextFailsOnlyAfterTheSession) {
  Loop loop;
  ListenServer server(loop);
  auto heard = loop.transcribe(service_for(server.origin()), captured({}), {16000, "en", {}, {}, nullptr});
  ASSERT_FALSE(heard.ok());
  // Fails because there was neither audio nor text; with audio, an empty text is accepted. The
  // session below still has its start and flush, so the check comes after the exchange.
  EXPECT_EQ(heard.error().sentence(), "no audio captured");
  auto session = server.session();
  EXPECT_FALSE(session["start"].is_null());
  EXPECT_FALSE(session["flush"].is_null());
  EXPECT_EQ(session["audio_frames"], 0);
}

// A stalled service ends the call within its bound, with the sentence of the
// step it stalled in: the opening is a failure to open the socket, a silence
// once open is a failed read.
TEST(Transcribe, AServerThatStallsCannotHangTheCall) {
  Loop loop;
  StreamLimits limits = quiet_levels();
  // Short limits keep the test quick. The first bounds the opening, the second a silence once the
  // socket is open.
  limits.open = 300ms;
  limits.idle = 400ms;
  struct Case {
    const char* name;
    bool upgrade;
    std::string sentence;
  };
  // Without the upgrade the opening limit ends the call; with it the idle limit does, and the
  // sentence tells which one it was.
  for (const auto& c : {Case{"before the upgrade", false, "Couldn't reach Pelimo. Check your connection."},
                        Case{"after the upgrade", true, "WebSocket protocol error: The socket was closed due to a timeout"}}) {
    testing::StallingServer server(loop, c.upgrade);
    auto t0 = Clock::now();
    auto heard = loop.transcribe(service_for(server.origin()), captured({{1, 2, 3}}), {16000, "en", {}, {}, nullptr},
                                 limits, 10s);
    ASSERT_FALSE(heard.ok()) << c.name;
    // Well under the ten seconds the loop would wait, so the client's own limit must have ended
    // the call.
    EXPECT_LT(Clock::now() - t0, 3s) << c.name;
    EXPECT_EQ(heard.error().sentence(), c.sentence) << c.name;
    EXPECT_TRUE(heard.error().causes().empty()) << c.name;
  }
}

// The directory comes from the build through PELIMO_STREAM_TLS_DIR.
std::string read_file(const std::string& name) { return testing::read_text(std::filesystem::path(PELIMO_STREAM_TLS_DIR) / name); }

TEST(Transcribe, SecureOriginTrustsOnlyTheRootsItCarries) {
  Loop loop;
  testing::TlsServer server(loop, read_file("server.pem"), read_file("server.key"));
  // Carries the test root. The token differs from the usual one, which does not matter because
  // TlsServer never looks at it.
  StreamService trusted{server.origin(), std::string("tok"), 0, {read_file("ca.pem")}};
  auto heard = loop.transcribe(trusted, captured({{1, 2}}), {16000, "en", {}, {}, nullptr});
  ASSERT_TRUE(heard.ok()) << heard.error().chain();
  EXPECT_EQ(heard->text, "secure");

  // The same server without the test root: the handshake must fail, and the user reads the same
  // sentence as for a connection that could not be made.
  StreamService system_roots{server.origin(), std::string("tok"), 0, {}};
  heard = loop.transcribe(system_roots, captured({{1, 2}}), {16000, "en", {}, {}, nullptr});
  ASSERT_FALSE(heard.ok());
  EXPECT_EQ(heard.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
}

}  // namespace
}  // namespace pelimo::cloud
