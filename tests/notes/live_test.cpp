// The live notes session's commands over a scripted capture and a scripted
// service, on a clock that moves only when the test moves it.
#include "notes/live.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "../cloud/rest/support.h"
#include "app/app.h"
#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/runtime.h"
#include "local/log_capture.h"
#include "notes/store.h"
#include "platform/secret/memory_keychain.h"
#include "session_support.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace pelimo::notes {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::eventually;
using testing::tone_frames;

struct Live : ::testing::Test {
  testing::TempDir temp;
  testing::FakeShell shell;
  FakeClock clock{1'700'000'000'000};
  app::Runtime runtime{2, 2};
  app::App app{shell, clock, runtime.executor(), runtime.blocking_executor(), temp.path()};
  std::shared_ptr<testing::FakeHttpClient> client = std::make_shared<testing::FakeHttpClient>();
  std::unique_ptr<app::AppState> state;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();

  // The scripted capture: its frames and whether it was told to stop.
  std::optional<audio::ChunkSender> capture;
  std::optional<audio::StopReceiver> capture_stop;
  std::uint16_t started_channels = 0;
  std::optional<std::string> capture_error;

  void SetUp() override {
    settings::install_keychain(keychain);
    keychain->seed("Pelimo", "session", "tok");
    settings::Settings s;
    s.vocabulary = {"Pelimo"};
    state = std::make_unique<app::AppState>(settings::Store(temp.path()), s, settings::Usage{}, settings::History{},
                                            client);
    app.state = state.get();
    shell.add_window("main");
  }
  void TearDown() override {
    // No session outlives its test.
    if (recording()) (void)stop();
    runtime.stop();
    settings::install_keychain(nullptr);
  }

  LivePorts ports() {
    LivePorts p;
    p.start_capture = [this](std::string, bool system_audio, audio::Notice) -> Result<audio::NotesCapture> {
      if (capture_error) return Error(*capture_error);
      auto [frames_sender, frames] = audio::make_chunk_channel();
      auto [stop_sender, stop_receiver] = audio::StopReceiver::channel();
      capture.emplace(std::move(frames_sender));
      capture_stop.emplace(std::move(stop_receiver));
      started_channels = system_audio ? 2 : 1;
      return audio::NotesCapture{audio::Recording(std::move(stop_sender)), 16'000, std::move(frames), started_channels};
    };
    p.sleep = [](std::chrono::milliseconds, const std::atomic<bool>*) -> boost::asio::awaitable<void> { co_return; };
    return p;
  }

  app::Answer start(const std::string& kind) { return await(runtime, notes_start(app, ports(), kind)); }
  // Answers the next service session's start.
  void serve_start() { client->answer(200, R"({"id":"s1"})"); }
  // Waits until the session task has asked for its service session, so that
  // its draft timer has been set.
  bool task_running() {
    return eventually([&] { return !client->sent().empty(); });
  }
  app::Answer stop() {
    // The capture ends when told to, as the real one does.
    std::thread ender([this] {
      if (capture_stop) capture_stop->wait();
      capture.reset();
    });
    auto answer = await(runtime, notes_stop(app, json::Value{{"name", "General"}}, json::Value()));
    ender.join();
    return answer;
  }
  json::Value status() { return json::Value::parse(notes_status(app).value().dump()); }
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.event == name) out.push_back(e.payload.dump());
    return out;
  }
};

TEST_F(Live, StartRefusesWhileBusyRecordingOrImporting) {
  state->busy.store(true);
  auto busy = start("meeting");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().sentence(), "Finish the current action before starting notes.");
  EXPECT_TRUE(state->busy.load());  // the dictation's flag stays
  state->busy.store(false);

  serve_start();
  auto first = start("meeting");
  ASSERT_TRUE(first.ok()) << first.error().sentence();
  auto second = start("thinking");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().sentence(), "You're already taking notes.");
  EXPECT_FALSE(state->busy.load());
  ASSERT_TRUE(stop().ok());

  {
    std::lock_guard lock(import_slot().mu);
    import_slot().value.emplace(Import{"interview.m4a", 7, 12.5});
  }
  auto importing_now = start("meeting");
  {
    std::lock_guard lock(import_slot().mu);
    import_slot().value.reset();
  }
  ASSERT_FALSE(importing_now.ok());
  EXPECT_EQ(importing_now.error().sentence(), "Wait for the recording you uploaded to finish.");
  EXPECT_FALSE(state->busy.load());

  capture_error = "No microphone found. Check that one is connected.";
  auto no_mic = start("meeting");
  ASSERT_FALSE(no_mic.ok());
  EXPECT_EQ(no_mic.error().sentence(), "No microphone found. Check that one is connected.");
  EXPECT_FALSE(recording());
}

TEST_F(Live, AMeetingRecordsTwoChannelsAndAnyOtherKindOne) {
  struct Case {
    const char* kind;
    int channels;
  } cases[] = {{"meeting", 2}, {"thinking", 1}, {"Meeting", 1}};
  for (const auto& c : cases) {
    serve_start();
    auto answer = start(c.kind);
    ASSERT_TRUE(answer.ok()) << c.kind;
    EXPECT_EQ(answer->dump(),
              json::Value({{"channels", c.channels}, {"id", 1'700'000'000'000}, {"kind", c.kind}}).dump());
    EXPECT_EQ(started_channels, c.channels);
    auto first = load(app, 1'700'000'000'000);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->title, "Meeting in progress");
    ASSERT_TRUE(stop().ok());
  }
}

TEST_F(Live, StatusDuringALiveSessionAnImportAndIdle) {
  EXPECT_EQ(status(), nullptr);
  serve_start();
  ASSERT_TRUE(start("thinking").ok());
  clock.advance(3'500ms);
  EXPECT_EQ(status(), json::Value::parse(R"({"elapsed":3,"id":1700000000000,"kind":"thinking","lines":[]})"));
  ASSERT_TRUE(stop().ok());
  {
    std::lock_guard lock(import_slot().mu);
    import_slot().value.emplace(Import{"interview.m4a", 7, 12.5});
    import_slot().value->progress->done = 4.0;
    import_slot().value->stop->store(true);
  }
  EXPECT_EQ(status(), json::Value::parse(R"({"done":4.0,"id":7,"kind":"upload","lines":[],"name":"interview.m4a",)"
                                         R"("seconds":12.5,"stopping":true})"));
  std::lock_guard lock(import_slot().mu);
  import_slot().value.reset();
}

// Lines go to the window and the list as they come; a draft is written at the
// first line at least 5 s after the task started, and then at most every 5 s.
// The stop commits the transcript and counts the minutes.
TEST_F(Live, LinesDraftsStopAndUsage) {
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"one","speaker":null},{"start":0.2,"text":"two"}]})");
  client->answer(200, R"({"permit":"p1","cost":0.25})");
  ASSERT_TRUE(start("thinking").ok());
  ASSERT_TRUE(task_running());
  clock.advance(6s);
  capture->send(tone_frames(20, 1));  // 2 s: sent as the last chunk at stop
  clock.advance(62s);
  auto answer = stop();
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  const json::Value note = json::Value::parse(answer->dump());
  EXPECT_EQ(note["title"], "Untitled notes");
  EXPECT_EQ(note["seconds"], 68);
  EXPECT_EQ(note["permit"], "p1");
  EXPECT_EQ(note["cost"], 0.25);
  EXPECT_EQ(note["template"], json::Value({{"name", "General"}}));
  ASSERT_EQ(note["lines"].size(), 2u);
  EXPECT_EQ(events("notes-line").size(), 2u);
  auto stored = load(app, 1'700'000'000'000);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->lines.size(), 2u);
  EXPECT_NE(stored->updated, 0u);
  EXPECT_EQ(state->usage.get().daily["2023-11-14"].thinking_seconds, 68.0);
  EXPECT_EQ(events("usage").size(), 1u);
  EXPECT_FALSE(recording());
  auto again = stop();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().sentence(), "Nothing is recording.");
}

TEST_F(Live, TheFirstDraftHoldsTheLinesUpToTheOneThatTriggeredIt) {
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"one"},{"start":0.2,"text":"two"}]})");
  ASSERT_TRUE(start("meeting").ok());
  ASSERT_TRUE(task_running());
  clock.advance(5s);
  capture->send(tone_frames(600, 2));  // one minute: a chunk while recording
  ASSERT_TRUE(eventually([&] { return events("notes-line").size() == 2; }));
  auto draft = load(app, 1'700'000'000'000);
  ASSERT_TRUE(draft.ok());
  EXPECT_EQ(draft->title, "Recovered meeting draft");
  EXPECT_EQ(draft->seconds, 5u);
  ASSERT_EQ(draft->lines.size(), 1u);  // "two" came within 5 s of the draft
  EXPECT_EQ(draft->lines[0].text, "one");
  ASSERT_TRUE(stop().ok());
}

// A session the service refuses for good is interrupted once the chunker has
// ended; the stop still stores what there is and writes no notes.
TEST_F(Live, AnInterruptedSessionIsStoredWithoutPermit) {
  testing::LogCapture log;
  client->answer(401, R"({"error":"Expired"})");
  ASSERT_TRUE(start("meeting").ok());
  capture->send(tone_frames(610, 2));
  ASSERT_TRUE(eventually([&] { return !events("notes-interrupted").empty(); }));
  EXPECT_EQ(events("notes-interrupted"), std::vector<std::string>{R"("Please sign in to Pelimo again.")"});
  EXPECT_TRUE(capture_stop->stopped());
  EXPECT_TRUE(recording());  // until the front end stops it
  auto answer = stop();
  ASSERT_TRUE(answer.ok());
  const json::Value note = json::Value::parse(answer->dump());
  EXPECT_EQ(note["permit"], nullptr);
  EXPECT_EQ(note["cost"], 0);
  EXPECT_TRUE(note["lines"].empty());
  EXPECT_TRUE(events("usage").empty());  // no lines: nothing counted
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "notes: connection ended: Please sign in to Pelimo again."),
            messages.end());
}

// A final upload failure while recording interrupts the session at the next
// chunk; the stop keeps the lines that came before it, counts the usage and
// hands the note to the writer, whose failure is only logged.
TEST_F(Live, AfterAnInterruptionTheEarlierLinesAreStoredCountedAndWritingFailsQuietly) {
  testing::LogCapture log;
  std::vector<std::pair<std::uint64_t, std::string>> written;
  struct Uninstall {
    Live& test;
    ~Uninstall() {
      if (recording()) (void)test.stop();  // before `written` goes
      install_writer(nullptr);
    }
  } uninstall{*this};
  install_writer([&written](app::App&, Note& note, json::Value template_) -> boost::asio::awaitable<Result<void>> {
    written.emplace_back(note.id, template_.dump());
    co_return Error("That recording can't be written up any more.");
  });
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"before"}]})");
  client->answer(400, R"({"error":"Chunk refused"})");
  ASSERT_TRUE(start("thinking").ok());
  // Two minutes in 20 ms deliveries: the second chunk is refused.
  const auto deliver = [&](const audio::Frames& frames) {
    for (std::size_t at = 0; at < frames.size(); at += 320)
      capture->send(audio::Frames(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                  frames.begin() + static_cast<std::ptrdiff_t>(std::min(at + 320, frames.size()))));
  };
  const audio::Frames minute = tone_frames(600, 1);
  deliver(minute);
  deliver(minute);
  ASSERT_TRUE(eventually([&] { return client->sent().size() == 3; }));
  // The microphone goes on, a second at a time, until a later chunk finds the
  // transcriber gone.
  const audio::Frames second = tone_frames(10, 1);
  ASSERT_TRUE(eventually([&] {
    if (!events("notes-interrupted").empty()) return true;
    deliver(second);
    return false;
  }));
  EXPECT_EQ(events("notes-interrupted"), std::vector<std::string>{R"("Chunk refused")"});
  clock.advance(181s);
  auto answer = stop();
  ASSERT_TRUE(answer.ok());
  const json::Value note = json::Value::parse(answer->dump());
  EXPECT_EQ(note["title"], "Untitled notes");
  EXPECT_EQ(note["permit"], nullptr);
  ASSERT_EQ(note["lines"].size(), 1u);
  EXPECT_EQ(note["lines"][0]["text"], "before");
  EXPECT_EQ(state->usage.get().daily["2023-11-14"].thinking_seconds, 181.0);
  EXPECT_EQ(written,
            (std::vector<std::pair<std::uint64_t, std::string>>{{1'700'000'000'000, R"({"name":"General"})"}}));
  const auto messages = log.messages();
  for (const char* line : {"notes: connection ended: Chunk refused", "notes: stopped after 181 s, 1 lines",
                           "notes: writing failed: That recording can't be written up any more."})
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
}

TEST_F(Live, CountNotesAddsSecondsByKind) {
  count_notes(app, "meeting", 0);
  EXPECT_TRUE(events("usage").empty());
  count_notes(app, "thinking", 30);
  count_notes(app, "upload", 45);
  const auto day = state->usage.get().daily["2023-11-14"];
  EXPECT_EQ(day.thinking_seconds, 30.0);
  EXPECT_EQ(day.meeting_seconds, 45.0);
  EXPECT_EQ(events("usage").size(), 2u);
  auto saved = settings::Store(temp.path()).usage();
  EXPECT_EQ(saved.daily["2023-11-14"].meeting_seconds, 45.0);
}

}  // namespace
}  // namespace pelimo::notes
