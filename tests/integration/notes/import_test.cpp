// Importing a recording against the stand-in service: a four-minute file of
// spoken sentences decoded by the real reader, uploaded chunk by chunk by the
// real client and written up by the service; a silent file; stopping partway,
// and stopping while the service is away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/core/state.h"
#include "app/runtime.h"
#include "cloud/rest/http_client.h"
#include "fake_shell.h"
#include "local/log_capture.h"
#include "notes/import/import.h"
#include "notes/live.h"
#include "notes/store.h"
#include "notes/upload/wav_file.h"
#include "notes/writing.h"
#include "session_support.h"
#include "standin_fixture.h"
#include "standin_process.h"
#include "support.h"
#include "support/temp_dir.h"

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSentence = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

// `seconds` of audio: the spoken sentence (16 kHz mono) every five seconds.
void write_recording(const fs::path& path, std::size_t seconds) {
  std::ifstream in(kSentence, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The 44 bytes are the WAV header. With a missing file bytes is empty, and the unsigned
  // subtraction below would wrap to a huge size without this stop.
  ASSERT_GT(bytes.size(), 44u);
  std::vector<std::int16_t> sentence((bytes.size() - 44) / 2);
  std::memcpy(sentence.data(), bytes.data() + 44, sentence.size() * 2);
  std::vector<std::int16_t> pcm(seconds * 16'000, 0);
  // A copy is placed only where it fits whole, so the end of the recording can stay silent, and a
  // length shorter than the sentence gives silence alone. The starts are samples 0, 80,000,
  // 160,000 and so on.
  for (std::size_t at = 0; at + sentence.size() <= pcm.size(); at += 5 * 16'000)
    std::copy(sentence.begin(), sentence.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at));
  testing::write_wav(path, 16'000, 1, pcm);
}

// Prepares one 240-second recording for each test. The picker hands over only the path, so a test
// that wants other audio overwrites the file before it calls import().
class ImportAgainstStandin : public testing::SignedInAtStandin {
 protected:
  void SetUp() override {
    state = std::make_unique<app::AppState>(settings::Store(dir.path()), settings::Settings{}, settings::Usage{},
                                            settings::History{}, sign_in("import@example.org", "UTC"));
    // app gets a plain pointer; the unique_ptr in the fixture owns the state and keeps it until
    // after TearDown.
    app.state = state.get();
    shell.add_window("main");
    install_writer(write);
    recording = dir / "interview.wav";
    write_recording(recording, 240);
  }
  void TearDown() override {
    (void)notes_import_stop();
    EXPECT_TRUE(testing::eventually([] { return !importing(); }));
    install_writer({});
    standin->expect_no_refusals();
    runtime.stop();
    KeychainTest::TearDown();
  }

  ImportPorts ports() {
    ImportPorts p;
    p.pick = [this](const std::string&, const platform::FileFilter&) { return std::optional(platform::PickedFile{recording}); };
    return p;
  }
  // Waits only for the command's answer with id, name and length. How the import went comes later
  // as notes-import-done, for which the tests call done().
  app::Answer import() {
    const json::Value general = {{"id", "general"}, {"name", "General"}, {"prompt", "Key points."}};
    return testing::await(runtime, notes_import(app, ports(), general));
  }
  std::vector<json::Value> events(const std::string& name) {
    std::vector<json::Value> out;
    for (const auto& e : shell.events())
      if (e.event == name) out.push_back(json::Value::parse(e.payload.dump()));
    return out;
  }
  // Where the events of this name stand among all events sent.
  std::vector<std::size_t> places(const std::string& name) {
    std::vector<std::size_t> out;
    // One copy of the list serves the whole loop, so the indexes stay comparable even while a
    // running import sends more events.
    const auto all = shell.events();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].event == name) out.push_back(i);
    return out;
  }
  std::vector<json::Value> bodies(const std::string& path) {
    std::vector<json::Value> out;
    for (const auto& r : standin->requests())
      if (r["method"] == "POST" && r["path"] == path) out.push_back(json::Value::parse(r["body"].get<std::string>()));
    return out;
  }
  // A repeated request counts again, so a total equal to the number of progress events shows that
  // no chunk was sent twice.
  std::size_t uploads() {
    std::size_t n = 0;
    for (const auto& r : standin->requests())
      if (r["path"].get<std::string>().ends_with("/audio")) ++n;
    return n;
  }
  bool done() {
    return testing::eventually([&] { return !events("notes-import-done").empty(); });
  }

  testing::FakeShell shell;
  // The import takes the note's id from this clock, hence 1700000000000 in the answers and in the
  // note's file name.
  FakeClock clock{1'700'000'000'000};
  testing::TempDir dir;
  app::Runtime runtime{2, 2};
  // Built from shell, clock, dir and runtime, which must therefore be declared before it.
  app::App app{shell, clock, runtime.executor(), runtime.blocking_executor(), dir.path()};
  std::unique_ptr<app::AppState> state;
  fs::path recording;
};

TEST_F(ImportAgainstStandin, AFourMinuteRecordingBecomesANoteWithLinesFromEveryChunk) {
  auto answer = import();
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  EXPECT_EQ(answer->dump(), R"({"id":1700000000000,"name":"interview.wav","seconds":240.0})");
  ASSERT_TRUE(done());

  const auto progress = events("notes-import-progress");
  // An upload holds at most 60.03 s, so three reach 180.09 s at the most; getting past 239 s takes
  // four or more.
  ASSERT_GE(progress.size(), 4u);
  // The last 0.64 s (the sentence's place after the 235th second holds only
  // part of it) is less than a second and is not sent.
  EXPECT_GT(progress.back()["done"].get<double>(), 239.0);
  EXPECT_EQ(progress.back()["seconds"], 240.0);
  const auto finished = events("notes-import-done");
  EXPECT_EQ(finished[0], json::Value({{"empty", false}, {"id", 1'700'000'000'000}, {"problem", nullptr}}));

  auto note = load(app, 1'700'000'000'000);
  ASSERT_TRUE(note.ok());
  // A finished import stores the full length of the file, not the slightly shorter time that the
  // last progress event reached.
  EXPECT_EQ(note->seconds, 240u);
  EXPECT_TRUE(note->permit.has_value());
  // The stand-in answers one line per upload with sound: every chunk gave one.
  EXPECT_EQ(note->lines.size(), progress.size());
  EXPECT_EQ(uploads(), progress.size());
  for (std::size_t i = 1; i < note->lines.size(); ++i) EXPECT_GT(note->lines[i].at, note->lines[i - 1].at);

  const json::Value sessions = standin->get("/__control/notes");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["kind"], "upload");
  EXPECT_EQ(sessions[0]["finished"], true);
  for (const auto& upload : sessions[0]["uploads"]) {
    const json::Value& seconds = upload["seconds"];
    EXPECT_LE(seconds.is_string() ? std::stod(seconds.get<std::string>()) : seconds.get<double>(), 60.03);
  }

  // With the transcript stored, the service wrote the notes: announced after
  // the last chunk and before the end.
  const auto writing = places("notes-import-writing");
  ASSERT_EQ(writing.size(), 1u);
  EXPECT_TRUE(events("notes-import-writing")[0].is_null());
  EXPECT_LT(places("notes-import-progress").back(), writing[0]);
  EXPECT_LT(writing[0], places("notes-import-done")[0]);
  const auto asked = bodies("/v1/notes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["kind"], "upload");
  EXPECT_EQ(asked[0]["permit"], *note->permit);
  EXPECT_EQ(asked[0]["context"]["file"], "interview.wav");
  EXPECT_EQ(asked[0]["context"]["date"], "");
  EXPECT_EQ(asked[0]["template"], json::Value({{"id", "general"}, {"name", "General"}, {"prompt", "Key points."}}));
  const std::string transcript = asked[0]["transcript"].get<std::string>();
  std::size_t at = 0;
  for (const auto& line : note->lines) {
    // Each search starts behind the previous match, so two lines with the same text need two
    // places in the transcript, in the order of the note.
    at = transcript.find(line.text, at);
    ASSERT_NE(at, std::string::npos) << line.text;
    at += line.text.size();
  }
  EXPECT_EQ(note->title, "Meeting");
  EXPECT_EQ(note->notes, "## Summary\n\nGeneral\n\n## Transcript\n\n" + transcript);
  EXPECT_EQ(note->template_, json::Value({{"id", "general"}, {"name", "General"}, {"prompt", "Key points."}}));
}

TEST_F(ImportAgainstStandin, ARecordingWithoutSpeechLeavesNoNote) {
  testing::write_wav(recording, 16'000, 1, std::vector<std::int16_t>(3 * 16'000, 0));
  auto answer = import();
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  EXPECT_EQ(answer->dump(), R"({"id":1700000000000,"name":"interview.wav","seconds":3.0})");
  ASSERT_TRUE(done());

  // Comparing the whole list also proves that the end is announced once. Silence is no error:
  // empty is true and problem stays null.
  EXPECT_EQ(events("notes-import-done"),
            std::vector<json::Value>{json::Value({{"empty", true}, {"id", 1'700'000'000'000}, {"problem", nullptr}})});
  EXPECT_TRUE(events("notes-line").empty());
  EXPECT_TRUE(events("notes-import-writing").empty());
  EXPECT_TRUE(bodies("/v1/notes").empty());
  EXPECT_FALSE(fs::exists(notes::dir(app) / "1700000000000.json"));
}

TEST_F(ImportAgainstStandin, StoppingPartwayKeepsTheLinesSoFar) {
  testing::LogCapture log;
  ASSERT_TRUE(import().ok());
  ASSERT_TRUE(testing::eventually([&] { return !events("notes-import-progress").empty(); }));
  (void)notes_import_stop();
  ASSERT_TRUE(done());

  const double reached = events("notes-import-progress").back()["done"].get<double>();
  EXPECT_LT(reached, 240.0);
  auto note = load(app, 1'700'000'000'000);
  ASSERT_TRUE(note.ok());
  // A stopped import stores the time it reached, cut to whole seconds: 59.8 would become 59.
  EXPECT_EQ(note->seconds, static_cast<std::uint64_t>(reached));
  EXPECT_FALSE(note->lines.empty());
  EXPECT_TRUE(note->permit.has_value());  // the service session was finished
  bool logged = false;
  for (const auto& m : log.messages())
    if (m.ends_with(" (stopped early)")) logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ImportAgainstStandin, StoppingDuringAnOutageEndsTheImport) {
  ASSERT_TRUE(import().ok());
  ASSERT_TRUE(testing::eventually([&] { return !events("notes-import-progress").empty(); }));
  // Set only after the first progress event, so the note already has a line to keep when the
  // requests to the session start to fail.
  standin->rule({{"path", "/v1/notes/sessions/"}, {"prefix", true}, {"drop", true}});
  ASSERT_TRUE(testing::eventually([&] { return !events("notes-audio").empty(); }));  // reconnecting
  const auto asked = std::chrono::steady_clock::now();
  (void)notes_import_stop();
  ASSERT_TRUE(done());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  // Checked without waiting: the import has to clear its running state before the done event can
  // be seen.
  EXPECT_FALSE(importing());
  const auto finished = events("notes-import-done");
  // Both hold at once: the import ended with a problem, yet the note is not empty because the
  // earlier lines were kept.
  EXPECT_EQ(finished[0]["empty"], false);
  EXPECT_TRUE(finished[0]["problem"].is_string());
  auto note = load(app, 1'700'000'000'000);
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(note->lines.empty());
}

}  // namespace
}  // namespace pelimo::notes
