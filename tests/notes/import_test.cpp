// The import of a recording over a scripted picker and a scripted service,
// with real files decoded by the real reader.
#include "notes/import/import.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "../cloud/rest/support.h"
#include "app/app.h"
#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/runtime.h"
#include "local/log_capture.h"
#include "notes/live.h"
#include "notes/store.h"
#include "notes/upload/wav_file.h"
#include "platform/secret/memory_keychain.h"
#include "session_support.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::eventually;

// The fixture's clock starts here and no test moves it, so the id of a new import and the usage
// day can be written out as literals: 1,700,000,000,000 ms is 2023-11-14 22:13:20 UTC.
constexpr std::uint64_t kId = 1'700'000'000'000;

// The order of the members matters: app is built from shell, clock, runtime and temp, so these
// have to come before it and are destroyed after it. app.state is a plain pointer into state,
// which the fixture owns.
struct ImportTest : ::testing::Test {
  testing::TempDir temp;
  testing::FakeShell shell;
  FakeClock clock{kId};
  app::Runtime runtime{2, 2};
  app::App app{shell, clock, runtime.executor(), runtime.blocking_executor(), temp.path()};
  std::shared_ptr<testing::FakeHttpClient> client = std::make_shared<testing::FakeHttpClient>();
  std::unique_ptr<app::AppState> state;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  // What the scripted picker hands back, read when the picker is called. An empty optional means
  // the user cancelled; a PickedFile without a path is a different case.
  std::optional<platform::PickedFile> pick;
  std::vector<std::string> picker_extensions;
  std::string picker_title;
  std::string picker_filter_name;

  void SetUp() override {
    // The keychain is installed through a free function rather than passed to app, so TearDown has
    // to take it out again.
    settings::install_keychain(keychain);
    keychain->seed("Pelimo", "session", "tok");
    state = std::make_unique<app::AppState>(settings::Store(temp.path()), settings::Settings{}, settings::Usage{},
                                            settings::History{}, client);
    app.state = state.get();
    shell.add_window("main");
  }
  // An import goes on after its command has answered and still uses the fixture's members. So it
  // is told to stop first and waited for, and only then does the runtime stop and the keychain go.
  void TearDown() override {
    (void)notes_import_stop();
    EXPECT_TRUE(eventually([] { return !importing(); }));
    runtime.stop();
    settings::install_keychain(nullptr);
  }

  // The default sleep returns at once, so waits between retries cost a test no time. A test that
  // needs an import to stay in its retries passes a sleep that really waits.
  ImportPorts ports(Sleep sleep = [](std::chrono::milliseconds,
                                     const std::atomic<bool>*) -> boost::asio::awaitable<void> { co_return; }) {
    ImportPorts p;
    // The lambda holds the fixture's address and notes what the command asked the picker for, so
    // that a test can check the title and the filter afterwards.
    p.pick = [this](const std::string& title, const platform::FileFilter& filter) {
      picker_title = title;
      picker_filter_name = filter.name;
      picker_extensions = filter.extensions;
      return pick;
    };
    p.sleep = std::move(sleep);
    return p;
  }
  // Returns the command's own answer, which comes while the transcription may still be running.
  // Tests that look at the stored note or the later events wait for finished() first.
  app::Answer import(ImportPorts p) {
    return await(runtime, notes_import(app, std::move(p), json::Value{{"id", "t"}}));
  }
  app::Answer import() { return import(ports()); }

  // Writes a mono file at 16 kHz with exactly the given number of samples. The tone comes in
  // blocks of 1,600 samples, so one block more than needed is made and the rest cut off: 40,000
  // samples take 26 blocks, 41,600 samples, before the cut. Without the extra block, resize would
  // fill the end with silence.
  fs::path wav(const std::string& name, std::size_t samples) {
    const fs::path path = temp / name;
    audio::Frames pcm = testing::tone_frames(samples / 1'600 + 1, 1);
    pcm.resize(samples);
    testing::write_wav(path, 16'000, 1, pcm);
    return path;
  }
  // Payloads in the order they were sent, as JSON text; an event with a null payload gives "null".
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.event == name) out.push_back(e.payload.dump());
    return out;
  }
  // The shell keeps its events for the whole test, so a done event from an earlier import in the
  // same test would satisfy this as well.
  bool finished() {
    return eventually([&] { return !events("notes-import-done").empty(); });
  }
};

// The three scripted answers are used in order: the session's start, the one chunk of lines, and
// the end with its permit.
TEST_F(ImportTest, ATranscribedRecordingBecomesAnUploadNote) {
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"hello","speaker":1}]})");
  client->answer(200, R"({"permit":"p1","cost":0.5})");
  pick = platform::PickedFile{wav("interview.final.wav", 40'000)};  // 2.5 s

  auto answer = import();
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  EXPECT_EQ(answer->dump(), R"({"id":1700000000000,"name":"interview.final.wav","seconds":2.5})");
  EXPECT_EQ(picker_title, "Upload a recording");
  EXPECT_EQ(picker_filter_name, "Audio and video");
  EXPECT_EQ(picker_extensions, (std::vector<std::string>{"mp3", "m4a", "mp4", "mov", "m4v", "wav", "aac", "flac", "ogg",
                                                         "oga", "opus", "mkv", "webm"}));
  ASSERT_TRUE(finished());
  EXPECT_EQ(events("notes-import-reading"), std::vector<std::string>{"null"});
  // The whole recording fits in one chunk, so progress is reported once and goes straight to the
  // full 2.5 s.
  EXPECT_EQ(events("notes-import-progress"), std::vector<std::string>{R"({"done":2.5,"seconds":2.5})"});
  EXPECT_EQ(events("notes-line").size(), 1u);
  EXPECT_EQ(events("notes-import-writing"), std::vector<std::string>{"null"});
  EXPECT_EQ(events("notes-import-done"),
            std::vector<std::string>{R"({"empty":false,"id":1700000000000,"problem":null})"});

  auto note = load(app, kId);
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->kind, "upload");
  // Only the last extension is dropped for the title; the context keeps the full file name.
  EXPECT_EQ(note->title, "interview.final");
  // The note stores whole seconds, so 2.5 becomes 2, and the usage below counts the same 2
  // seconds. An upload is counted among the meeting seconds.
  EXPECT_EQ(note->seconds, 2u);
  EXPECT_EQ(note->context, json::Value({{"file", "interview.final.wav"}}));
  EXPECT_EQ(note->permit, "p1");
  ASSERT_EQ(note->lines.size(), 1u);
  EXPECT_EQ(note->lines[0].who, "them");
  EXPECT_NE(note->updated, 0u);
  EXPECT_EQ(state->usage.get().daily["2023-11-14"].meeting_seconds, 2.0);
  const auto sent = client->sent();
  ASSERT_GE(sent.size(), 1u);
  ASSERT_TRUE(sent[0].body.has_value());
  // The length is already known when the session is opened: it is in the first request, before any
  // lines come back.
  EXPECT_NE(sent[0].body->find("\"seconds\":2.5"), std::string::npos) << *sent[0].body;
  EXPECT_FALSE(importing());
}

TEST_F(ImportTest, LengthLimitsAndUnreadableFiles) {
  // 10,800.5 s of silence at 8 kHz, a sparse file: the container's length is
  // trusted, so nothing is decoded before the refusal.
  const fs::path long_file = temp / "long.wav";
  // At 8,000 samples of 2 bytes a second, 172,808,000 bytes are 10,800.5 s, half a second over the
  // 3 hours allowed. The header takes the 44 bytes added below.
  testing::write_bytes(long_file, testing::wav_header(8'000, 1, 172'808'000));
  fs::resize_file(long_file, 44 + 172'808'000);
  testing::write_bytes(temp / "junk.mp3", std::vector<std::uint8_t>(5'000, 0x5a));
  struct Case {
    fs::path path;
    std::string sentence;
  };
  // 15,840 samples are 0.99 s, just under the one second a recording needs.
  const Case cases[] = {
      {wav("short.wav", 15'840), "That recording has no sound in it."},
      {long_file, "Recordings can be up to 3 hours long. Trim it into parts and upload each one."},
      {temp / "junk.mp3", "Pelimo can't read the sound in this file. Try an MP3, M4A, WAV or MP4."},
      {temp / "missing.wav", "Couldn't open that file."},
  };
  for (const auto& c : cases) {
    pick = platform::PickedFile{c.path};
    auto answer = import();
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error().sentence(), c.sentence);
    // A refused import has to free the slot, or the next case would be told that a recording is
    // already being transcribed.
    EXPECT_FALSE(importing());
  }
  // The reading event goes out before the file is judged, so even the missing file has one.
  EXPECT_EQ(events("notes-import-reading").size(), 4u);
  EXPECT_FALSE(fs::exists(dir(app) / "1700000000000.json"));

  // Exactly one second is long enough.
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"hi"}]})");
  pick = platform::PickedFile{wav("second.wav", 16'000)};
  auto answer = import();
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  ASSERT_TRUE(finished());
}

TEST_F(ImportTest, CancelAndRefusals) {
  pick.reset();
  auto cancelled = import();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_TRUE(events("notes-import-reading").empty());
  EXPECT_FALSE(importing());

  // An item that was picked but has no path here is not a cancel.
  pick = platform::PickedFile{};
  auto elsewhere = import();
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().sentence(), "Couldn't open that file.");
  EXPECT_TRUE(events("notes-import-reading").empty());
  EXPECT_FALSE(importing());

  {
    // Fills the slot by hand, under its mutex, so that an import seems to be running without any
    // task behind it.
    std::lock_guard lock(import_slot().mu);
    import_slot().value.emplace(Import{"other.m4a", 7, 12.5});
  }
  // The pick still has no path here. Getting this sentence and not "Couldn't open that file."
  // shows that the running import is checked before the path.
  auto second = import();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().sentence(), "A recording is already being transcribed.");
  {
    std::lock_guard lock(import_slot().mu);
    import_slot().value.reset();
  }
  EXPECT_TRUE(notes_import_stop()->is_null());  // nothing runs: nothing changes

  {
    auto [stop_sender, stop_receiver] = audio::StopReceiver::channel();
    std::lock_guard lock(active_slot().mu);
    active_slot().value.emplace(Active{audio::Recording(stop_sender), "meeting", clock.steady_now(),
                                       std::make_shared<SharedLines>(), SessionTask{}, 1});
  }
  auto during_live = import();
  {
    // Emptied before the assertions, since a failed ASSERT leaves the test at once and the session
    // would stay in the slot.
    std::lock_guard lock(active_slot().mu);
    active_slot().value.reset();
  }
  ASSERT_FALSE(during_live.ok());
  EXPECT_EQ(during_live.error().sentence(), "Stop taking notes before uploading a recording.");
}

// Two seconds of sound for which the service returns no lines. That is not a problem to report:
// the done event says empty, the stored note is gone and no writing begins.
TEST_F(ImportTest, NoSpeechHeardRemovesTheNote) {
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[]})");
  client->answer(200, R"({"permit":"p1","cost":0.1})");
  pick = platform::PickedFile{wav("quiet.wav", 32'000)};
  ASSERT_TRUE(import().ok());
  ASSERT_TRUE(finished());
  EXPECT_EQ(events("notes-import-done"),
            std::vector<std::string>{R"({"empty":true,"id":1700000000000,"problem":null})"});
  EXPECT_FALSE(fs::exists(dir(app) / "1700000000000.json"));
  EXPECT_TRUE(events("notes-import-writing").empty());
}

// The service goes away after the first minute; stopping ends the retries and
// the reader at once, and the note keeps the first minute's lines.
TEST_F(ImportTest, StoppingDuringAnOutageKeepsTheLinesSoFar) {
  testing::LogCapture log;
  client->answer(200, R"({"id":"s1"})");
  client->answer(200, R"({"lines":[{"start":0.1,"text":"first minute"}]})");
  // More failures than the test waits for, so the second minute cannot get through before the
  // stop.
  for (int i = 0; i < 40; ++i) client->fail("connection refused");
  pick = platform::PickedFile{wav("long.wav", 16'000 * 200)};  // far more than the pipe and the session hold

  // With the default sleep the scripted failures would be used up almost at once; this one keeps
  // the retries going while the test looks on and then stops them.
  ASSERT_TRUE(import(ports(backoff_sleep)).ok());
  ASSERT_TRUE(eventually([&] { return events("notes-import-progress").size() == 1; }));
  // The start, the first minute and at least one try of the second make three requests.
  ASSERT_TRUE(eventually([&] { return client->sent().size() >= 3; }));  // the second minute is being retried
  EXPECT_TRUE(importing());
  // The running import is named by its file without the extension.
  EXPECT_EQ(json::Value::parse(notes_status(app)->dump())["name"], "long");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(notes_import_stop()->is_null());
  ASSERT_TRUE(finished());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);

  const json::Value done = json::Value::parse(events("notes-import-done")[0]);
  EXPECT_EQ(done["empty"], false);
  // Unlike an import that ends normally, where this is null, one stopped in an outage says why it
  // is incomplete.
  EXPECT_TRUE(done["problem"].is_string());
  auto note = load(app, kId);
  ASSERT_TRUE(note.ok());
  ASSERT_EQ(note->lines.size(), 1u);
  EXPECT_EQ(note->lines[0].text, "first minute");
  // Its length is the progress reached, not the file's 200 s.
  const auto progress = events("notes-import-progress");
  const double reached = json::Value::parse(progress.back())["done"].get<double>();
  EXPECT_LT(reached, 200.0);
  // The cast drops the fraction, as the stored length does.
  EXPECT_EQ(note->seconds, static_cast<std::uint64_t>(reached));
  EXPECT_FALSE(note->permit.has_value());
  bool logged = false;
  for (const auto& m : log.messages())
    if (m == "notes: uploaded recording transcribed, 1 lines (stopped early)") logged = true;
  EXPECT_TRUE(logged);
}

TEST(PickedName, NameAndTitle) {
  struct Case {
    fs::path path;
    std::string name;
    std::string title;
  };
  // A path ending in a slash has no file name, so the title falls back to a fixed text. The lone
  // byte e9 is not valid UTF-8 and becomes the replacement character, ef bf bd, in both name and
  // title, so both can go into JSON.
  const Case cases[] = {
      {"/home/a/interview.final.m4a", "interview.final.m4a", "interview.final"},
      {"/home/a/", "", "Uploaded recording"},
      {"/home/a/talk", "talk", "talk"},
      {"/home/a/caf\xe9.mp3", "caf\xef\xbf\xbd.mp3", "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const PickedName got = picked_name(c.path);
    EXPECT_EQ(got.name, c.name) << c.path;
    EXPECT_EQ(got.title, c.title) << c.path;
  }
}

}  // namespace
}  // namespace pelimo::notes
