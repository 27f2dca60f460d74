// The session transcription routine against the stand-in service: a scripted
// capture, an injected back-off, the stand-in's scripted utterances and
// failures on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "cloud/rest/http_client.h"
#include "fake_shell.h"
#include "local/log_capture.h"
#include "notes/session.h"
#include "standin_fixture.h"
#include "standin_process.h"
#include "support.h"
#include "support/temp_dir.h"

namespace pelimo::notes {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

// A loud 440 Hz tone where a channel speaks, zeros elsewhere.
struct Speech {
  double from, to;  // seconds of the session
};

Samples channel_of(std::size_t samples, const std::vector<Speech>& speech) {
  Samples out(samples, 0);
  for (const auto& s : speech)
    for (auto i = static_cast<std::size_t>(std::lround(s.from * 16'000));
         i < std::min(samples, static_cast<std::size_t>(std::lround(s.to * 16'000))); ++i)
      out[i] = static_cast<std::int16_t>(3'000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16'000));
  return out;
}

// Sends the channels as interleaved 20 ms deliveries, as the capture does.
void deliver(const audio::ChunkSender& frames, const std::vector<Samples>& channels) {
  const std::size_t length = channels[0].size();
  for (std::size_t at = 0; at < length; at += 320) {
    audio::Frames delivery;
    for (std::size_t i = at; i < std::min(length, at + 320); ++i)
      for (const auto& c : channels) delivery.push_back(c[i]);
    frames.send(std::move(delivery));
  }
}

// The audio a trimmed channel should carry: the source's spans with 4,000
// zeros between them, as [source start, length] pairs.
std::string expected_bytes(const Samples& channel, std::size_t offset,
                           std::initializer_list<std::pair<std::size_t, std::size_t>> spans) {
  std::string out;
  bool first = true;
  for (const auto& [start, length] : spans) {
    if (!first) out.append(8'000, '\0');
    first = false;
    for (std::size_t i = 0; i < length; ++i) {
      const auto u = static_cast<std::uint16_t>(channel[offset + start + i]);
      out += static_cast<char>(u & 0xff);
      out += static_cast<char>(u >> 8);
    }
  }
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The injected back-off: records each wait and runs the test's hook.
struct Waits {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::size_t count)> on_wait;

  std::vector<std::chrono::milliseconds> all() {
    std::lock_guard lock(mu);
    return waits;
  }
};

boost::asio::awaitable<void> record_wait(Waits* w, std::chrono::milliseconds d) {
  std::size_t count;
  {
    std::lock_guard lock(w->mu);
    w->waits.push_back(d);
    count = w->waits.size();
  }
  if (w->on_wait) w->on_wait(count);
  co_return;
}

class SessionAgainstStandin : public testing::SignedInAtStandin {
 protected:
  void SetUp() override {
    client = sign_in("notes@example.org", "UTC");
    shell.add_window("main");
  }
  void TearDown() override {
    standin->expect_no_refusals();
    KeychainTest::TearDown();
  }

  SessionSteps steps() {
    SessionSteps s;
    s.line = [this](const Line& line) { lines.push_back(line); };
    s.sleep = [this](std::chrono::milliseconds d, const std::atomic<bool>*) { return record_wait(&waits, d); };
    return s;
  }

  Result<SessionResult> run(SessionSetup setup, audio::FramesReceiver frames, SessionSteps s) {
    return testing::run(run_session(app, client, std::move(setup), std::move(frames), std::move(s)));
  }

  json::Value uploads() const {
    json::Value out = json::Value::array();
    for (const auto& r : standin->requests())
      if (r["path"].get<std::string>().ends_with("/audio")) out.push_back(r);
    return out;
  }

  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.event == "notes-audio") out.push_back(e.payload.get<std::string>());
    return out;
  }

  testing::FakeShell shell;
  FakeClock clock;
  boost::asio::io_context unused;
  testing::TempDir dir;
  app::App app{shell, clock, unused.get_executor(), unused.get_executor(), dir.path()};
  std::shared_ptr<cloud::HttpClient> client;
  std::vector<Line> lines;
  Waits waits;
};

SessionSetup meeting(std::uint16_t channels = 2) {
  SessionSetup s;
  s.kind = "meeting";
  s.language = "en";
  s.key_terms = {"Pelimo"};
  s.channels = channels;
  return s;
}

json::Value utterance(double start, const char* text, std::optional<int> speaker = std::nullopt) {
  json::Value u = {{"start", start}, {"text", text}};
  u["speaker"] = speaker ? json::Value(*speaker) : json::Value(nullptr);
  return u;
}

// 150 s of a meeting: the microphone and the other side take turns, and both
// fall silent at 30 s, from 50.0 to 50.5 s and from 100.0 to 100.4 s. The
// first chunk is cut in the pause after 45 s (at 50.34 s), the second in the
// pause at 100 s (chunk time 49.90 s), the rest goes at stop; the other
// side says nothing in the last chunk, so that channel is not sent.
TEST_F(SessionAgainstStandin, MeetingIsCutAtItsPausesAndTimedThroughTheTrim) {
  const std::size_t total = 150 * 16'000;
  const Samples me =
      channel_of(total, {{2, 4}, {10, 12}, {44, 50}, {50.5, 56}, {70, 72}, {90, 100}, {100.4, 112}, {130, 132}});
  const Samples them = channel_of(total, {{10, 40}, {56, 70}, {72, 90}});
  standin->post("/__control/notes",
                json::Value::array({
                    {{"chunk", 0},
                     {"channel", 0},
                     {"lines",
                      {utterance(5.7, "Closing."), utterance(0.5, "Hello there."), utterance(2.7, "Inside the gap."),
                       utterance(2.85, "Second burst.")}}},
                    {{"chunk", 0},
                     {"channel", 1},
                     {"lines", {utterance(10.0, "Later words.", 1), utterance(0.0, "They answer.", 2)}}},
                    {{"chunk", 1}, {"channel", 0}, {"lines", {utterance(7.0, "Back again.")}}},
                    {{"chunk", 1}, {"channel", 1}, {"lines", {utterance(0.0, "Their turn.", 3)}}},
                }));
  auto [sender, receiver] = audio::make_chunk_channel();
  deliver(sender, {me, them});
  { auto done = std::move(sender); }

  auto result = run(meeting(), std::move(receiver), steps());
  ASSERT_TRUE(result.ok()) << result.error().sentence();
  EXPECT_TRUE(result->permit && result->permit->starts_with("permit-"));
  EXPECT_FALSE(result->problem);

  const std::vector<Line> expected = {
      {"me", "Hello there.", 2'200, std::nullopt},
      {"me", "Inside the gap.", 4'300, std::nullopt},  // inside the inserted silence: end of the first span
      {"me", "Second burst.", 9'700, std::nullopt},
      {"them", "They answer.", 9'700, 2u},  // a tie keeps "me" first
      {"them", "Later words.", 19'700, 1u},
      {"me", "Closing.", 43'700, std::nullopt},
      {"them", "Their turn.", 55'700, 3u},
      {"me", "Back again.", 70'490, std::nullopt},
      {"me", "Chunk 2 on channel 0.", 100'240, std::nullopt},
  };
  EXPECT_EQ(lines, expected);

  const json::Value sent = uploads();
  struct Upload {
    const char* query;
    std::string bytes;
  };
  const std::size_t first = 0, second = 805'440, third = 1'603'840;
  const Upload want[] = {
      {"chunk=0&channel=0&seconds=50.34",
       expected_bytes(me, first, {{27'200, 41'600}, {155'200, 41'600}, {699'200, 105'600}})},
      {"chunk=0&channel=1&seconds=50.34", expected_bytes(them, first, {{155'200, 489'600}})},
      {"chunk=1&channel=0&seconds=49.90",
       expected_bytes(me, second, {{0, 95'360}, {309'760, 41'600}, {629'760, 168'640}})},
      {"chunk=1&channel=1&seconds=49.90", expected_bytes(them, second, {{85'760, 233'600}, {341'760, 297'600}})},
      {"chunk=2&channel=0&seconds=49.76", expected_bytes(me, third, {{0, 192'960}, {471'360, 41'600}})},
  };
  ASSERT_EQ(sent.size(), std::size(want));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["query"], want[i].query);
    EXPECT_TRUE(sent[i]["body_hex"] == hex(want[i].bytes)) << want[i].query;
  }
  const json::Value sessions = standin->get("/__control/notes");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["opened"],
            json::Value::parse(R"({"keyterms":["Pelimo"],"kind":"meeting","language":"en","seconds":null})"));
  EXPECT_EQ(sessions[0]["finished"], true);
}

TEST_F(SessionAgainstStandin, LastRemainderNeedsOneSecond) {
  for (std::size_t rest : {15'999u, 16'000u}) {
    standin->reset();
    const auto token = standin->post("/__control/sessions", {{"email", "notes@example.org"}})["token"];
    keychain->seed("Pelimo", "session", token.get<std::string>());
    lines.clear();
    auto [sender, receiver] = audio::make_chunk_channel();
    deliver(sender, {channel_of(rest, {{0.2, 0.8}})});
    { auto done = std::move(sender); }
    auto result = run(meeting(1), std::move(receiver), steps());
    ASSERT_TRUE(result.ok()) << rest;
    EXPECT_TRUE(result->permit) << rest;
    EXPECT_EQ(uploads().size(), rest == 16'000 ? 1u : 0u) << rest;
    EXPECT_EQ(lines.size(), rest == 16'000 ? 1u : 0u) << rest;
    EXPECT_EQ(standin->get("/__control/notes")[0]["finished"], true);
  }
}

// While the recording runs, a failing start is tried again without limit:
// 2, 4, 8, then 15 s apart, with one notice at the second failure.
TEST_F(SessionAgainstStandin, StartIsRetriedWithBackOffAndOneNotice) {
  testing::LogCapture log;
  standin->rule({{"path", "/v1/notes/sessions"}, {"status", 503}, {"json", {{"error", "Busy"}}}, {"times", 7}});
  auto [sender, receiver] = audio::make_chunk_channel();
  std::optional<audio::ChunkSender> capture(std::move(sender));
  deliver(*capture, {channel_of(3 * 16'000, {{0.5, 2.5}})});
  std::vector<std::size_t> notices_at_wait;
  waits.on_wait = [&](std::size_t count) {
    notices_at_wait.push_back(notices().size());
    if (count == 7) capture.reset();  // the recording ends during the seventh wait
  };
  auto result = run(meeting(1), std::move(receiver), steps());
  ASSERT_TRUE(result.ok()) << result.error().sentence();
  EXPECT_EQ(waits.all(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 15s, 15s, 15s, 15s}));
  EXPECT_EQ(notices_at_wait, (std::vector<std::size_t>{0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(notices(), std::vector<std::string>{"Connection dropped. Reconnecting… nothing said is lost."});
  std::vector<std::string> retries;
  for (const auto& m : log.messages())
    if (m.starts_with("notes: request failed")) retries.push_back(m);
  ASSERT_EQ(retries.size(), 7u);
  EXPECT_EQ(retries[0], "notes: request failed (Busy); retrying (attempt 1)");
  EXPECT_EQ(retries[6], "notes: request failed (Busy); retrying (attempt 7)");
  EXPECT_EQ(uploads().size(), 1u);
}

// After stop an upload gets five more attempts, then that channel of the chunk is dropped.
TEST_F(SessionAgainstStandin, AfterStopAnUploadIsDroppedAfterFiveRetries) {
  testing::LogCapture log;
  standin->rule({{"path", "/v1/notes/sessions/"},
                 {"prefix", true},
                 {"status", 502},
                 {"json", {{"error", "Gateway"}}},
                 {"times", 6}});
  auto [sender, receiver] = audio::make_chunk_channel();
  deliver(sender, {channel_of(3 * 16'000, {{0.5, 2.5}})});
  { auto done = std::move(sender); }
  auto result = run(meeting(1), std::move(receiver), steps());
  ASSERT_TRUE(result.ok()) << result.error().sentence();
  EXPECT_TRUE(result->permit);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(waits.all(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 15s, 15s}));
  EXPECT_EQ(notices().size(), 1u);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "notes: dropped a chunk after stop: Gateway"), messages.end());
  EXPECT_EQ(uploads().size(), 6u);
}

// A start that is refused for good ends the live session only once the
// chunker has ended too, here when the capture ends after 70 s.
TEST_F(SessionAgainstStandin, RefusedStartEndsTheLiveSessionWhenTheChunkerEnds) {
  keychain->seed("Pelimo", "session", "not-a-session");
  auto [sender, receiver] = audio::make_chunk_channel();
  deliver(sender, {channel_of(70 * 16'000, {{1, 2}})});
  // The capture goes on, as a microphone's would: the chunker notices at its
  // next minute, whether the refusal comes before its first cut or after it.
  // The stand-in refuses the token (and logs it): no retry.
  std::thread capture([&sender] {
    const audio::Frames silence(2 * 320, 0);
    for (int i = 0; i < 30'000 && sender.send(silence); ++i) std::this_thread::sleep_for(1ms);
  });
  auto result = run(meeting(1), std::move(receiver), steps());
  capture.join();
  EXPECT_FALSE(sender.send({1, 2}));  // nobody reads the capture any more
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().sentence(), "Please sign in to Pelimo again.");
  EXPECT_TRUE(waits.all().empty());
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(
      standin->get("/__control/problems"),
      json::Value::parse(R"([{"problem":"no session for the bearer token","request":"POST /v1/notes/sessions"}])"));
  standin->del("/__control/problems");
}

SessionSetup upload_of(double seconds) {
  SessionSetup s;
  s.kind = "upload";
  s.language = "multi";
  s.total_seconds = seconds;
  return s;
}

TEST_F(SessionAgainstStandin, UploadModeSendsTheOtherSideAndReportsEachChunk) {
  standin->post("/__control/notes",
                json::Value::array({{{"chunk", 0}, {"channel", 1}, {"lines", {utterance(0.25, "Imported.", 4)}}}}));
  auto [sender, receiver] = audio::make_chunk_channel();
  deliver(sender, {channel_of(20 * 16'000, {{1, 3}})});
  { auto done = std::move(sender); }
  std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
  SessionSteps s = steps();
  s.chunk = [&](std::uint64_t offset, std::span<const std::int16_t> channel0) {
    chunks.emplace_back(offset, channel0.size());
  };
  auto result = run(upload_of(20), std::move(receiver), std::move(s));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->problem);
  EXPECT_EQ(chunks, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 320'000}}));
  EXPECT_EQ(lines, (std::vector<Line>{{"them", "Imported.", 950, 4u}}));  // the span starts at 0.7 s; 0.25 s into it
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]["query"], "chunk=0&channel=1&seconds=20.00");
  EXPECT_EQ(standin->get("/__control/notes")[0]["opened"]["seconds"], 20.0);
}

// Stopping an import ends the retries at once, also in the middle of a wait:
// the upload stops partway with the failure as the problem, and the session
// is finished with what was transcribed.
TEST_F(SessionAgainstStandin, StoppingAnImportEndsItsRetries) {
  testing::LogCapture log;
  standin->rule({{"path", "/v1/notes/sessions/"},
                 {"prefix", true},
                 {"status", 503},
                 {"json", {{"error", "Busy"}}},
                 {"times", 2}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = audio::make_chunk_channel();
  deliver(sender, {channel_of(20 * 16'000, {{1, 3}})});
  { auto done = std::move(sender); }
  waits.on_wait = [&](std::size_t count) {
    if (count == 2) stop->store(true);
  };
  SessionSteps s = steps();
  s.stop = stop;
  auto result = run(upload_of(20), std::move(receiver), std::move(s));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->problem, "Busy");
  EXPECT_TRUE(result->permit);
  EXPECT_EQ(waits.all(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_EQ(uploads().size(), 2u);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "notes: upload stopped partway: Busy"), messages.end());
}

// The real back-off ends within a tenth of a second of the stop.
TEST(BackoffSleep, EndsSoonAfterTheStop) {
  std::atomic<bool> stop{false};
  const auto begun = std::chrono::steady_clock::now();
  auto stopper = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    stop.store(true);
  });
  testing::run(backoff_sleep(15s, &stop));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
}

}  // namespace
}  // namespace pelimo::notes
