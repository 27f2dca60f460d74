// The store through the application handle and the pages' four commands.
#include <filesystem>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "util/log.h"
#include "app/core/state.h"
#include "app/core/test_files.h"
#include "notes/commands.h"
#include "notes/store.h"
#include "support/fake_shell.h"

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::int64_t NOW = 1'700'000'000'000;

class NotesStore : public ::testing::Test {
 protected:
  // The client is null because these tests send nothing. The hooks stand in for hosting and record
  // the ids they are given, which lets a test see exactly what would have been pushed or deleted.
  NotesStore()
      : clock_(NOW),
        app_{shell_, clock_, io_.get_executor(), io_.get_executor(), home_ / "config"},
        state_(settings::Store(home_ / "config"), settings::Settings::defaults(), {}, {}, nullptr) {
    app_.state.store(&state_);
    install_hosting_hooks({[this](app::App&, Note n) { pushed_.push_back(n.id); },
                           [this](app::App&, std::uint64_t id) { deleted_.push_back(id); }});
  }
  // The hooks are installed outside the fixture and capture `this`, so they must be removed before
  // it is gone.
  ~NotesStore() override { install_hosting_hooks({}); }

  void set(std::uint32_t days, bool hosting) {
    state_.settings.with([&](settings::Settings& s) {
      s.notes_days = days;
      s.hosting_active = hosting;
    });
  }
  fs::path folder() const { return home_ / "config" / "notes"; }
  // Writes the file directly, past the store's own save and commit, so a seeded note has no stamp
  // and reaches no hook.
  void put(std::uint64_t id, bool keep = false) {
    Note n;
    n.id = id;
    n.keep = keep;
    n.title = "t" + std::to_string(id);
    fs::create_directories(folder());
    write_text(folder() / (std::to_string(id) + ".json"), file_text(n));
  }

  TempDir home_;
  testing::FakeShell shell_;
  FakeClock clock_;
  boost::asio::io_context io_;
  app::App app_;
  app::AppState state_;
  std::vector<std::uint64_t> pushed_, deleted_;
};

TEST_F(NotesStore, ListOnMissingFolderIsEmptyAndCreatesIt) {
  auto list = notes_list(app_);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(json::compact(*list), "[]");
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(NotesStore, ListPrunesWithSettingThenSummarisesNewestFirst) {
  // A note's id is its time in milliseconds, and age is judged by it. With two days set, NOW - 2 *
  // day - 1 is one millisecond too old and goes, while the five-day-old note survives through
  // `keep`.
  const std::uint64_t day = DAY_MS;
  put(NOW - 2 * day - 1);    // older than the two days: goes
  put(NOW - day);            // within them
  put(NOW - 5 * day, true);  // kept
  write_text(folder() / (std::to_string(NOW) + ".json"), R"({"lines":[{"who":"me"}]})");  // young, unreadable
  set(2, false);
  auto list = notes_list(app_);
  ASSERT_TRUE(list.ok());
  // Four files were written: one is pruned and one cannot be read, which drops it from the list
  // without failing the whole call.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], NOW - day);
  EXPECT_EQ((*list)[1]["id"], NOW - 5 * day);
  EXPECT_EQ(json::compact((*list)[0]),
            fmt::format(R"({{"id":{},"keep":false,"kind":"","seconds":0,"template":null,"title":"t{}"}})",
                        NOW - day, NOW - day));
  EXPECT_FALSE(fs::exists(folder() / (std::to_string(NOW - 2 * day - 1) + ".json")));
  // An unreadable file is left on disk, so listing does not destroy a note it merely failed to
  // read.
  EXPECT_TRUE(fs::exists(folder() / (std::to_string(NOW) + ".json")));
}

TEST_F(NotesStore, ListWithHostingOnPrunesNothing) {
  // Id 1 is one millisecond after the epoch, far beyond the single day set below, so only hosting
  // can explain why it stays.
  put(1);
  set(1, true);
  EXPECT_EQ(notes_list(app_)->size(), 1u);
  EXPECT_TRUE(fs::exists(folder() / "1.json"));
}

TEST_F(NotesStore, PruneLogsTheDaysAsGiven) {
  TempDir logs;
  // The log goes to a folder of its own, so the count below sees only this test's lines.
  log::init(logs.path());
  put(1);
  put(2);
  prune(app_, 0);
  const std::string text = read_text(logs / "pelimo.log");
  std::size_t count = 0;
  // Moving `at` one past each match lets the search go on to the next; without it the loop would
  // find the same line forever.
  for (std::size_t at = 0; (at = text.find("notes: removed a note older than 0 days\n", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
}

TEST_F(NotesStore, GetAnswersTheWholeNoteOrTheReadersMessage) {
  put(7);
  auto got = notes_get(app_, 7);
  ASSERT_TRUE(got.ok());
  // The command's answer must be the same as the stored note written as JSON, not the shorter
  // summary the list gives.
  EXPECT_EQ(json::compact(*got), json::compact(to_json(*load(app_, 7))));
  EXPECT_EQ((*got)["title"], "t7");
  // The line lacks `at`, and the command passes on the reader's message naming it; a missing file
  // has a sentence of its own.
  write_text(folder() / "8.json", R"({"lines":[{"who":"me","text":"t"}]})");
  EXPECT_NE(notes_get(app_, 8).error().sentence().find("`at`"), std::string::npos);
  EXPECT_EQ(notes_get(app_, 9).error().sentence(), "That note is gone.");
}

TEST_F(NotesStore, KeepCommitsStampAndPushesOnlyWithHosting) {
  put(5);
  // Ten milliseconds on, so the stamp can be told from the time the fixture started with.
  clock_.set_unix_ms(NOW + 10);
  ASSERT_TRUE(notes_keep(app_, 5, true).ok());
  auto note = load(app_, 5);
  EXPECT_TRUE(note->keep);
  EXPECT_EQ(note->updated, static_cast<std::uint64_t>(NOW + 10));
  EXPECT_TRUE(pushed_.empty());

  set(90, true);
  ASSERT_TRUE(notes_keep(app_, 5, false).ok());
  EXPECT_FALSE(load(app_, 5)->keep);
  // One entry, from the second call: the first was made with hosting off.
  EXPECT_EQ(pushed_, std::vector<std::uint64_t>{5});
}

TEST_F(NotesStore, KeepOnMissingNoteWritesNothing) {
  auto kept = notes_keep(app_, 3, true);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().sentence(), "That note is gone.");
  // `is_empty` throws if the folder does not exist, so this also relies on it having been created
  // by now.
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(NotesStore, CommitBeforeEpochStampsZeroAndFailedSavePushesNothing) {
  set(90, true);
  // A time before the epoch is stamped as 0. Converted straight to unsigned, -5 would become a
  // huge number and look newer than every real stamp.
  clock_.set_unix_ms(-5);
  Note n;
  n.id = 4;
  n.updated = 99;
  ASSERT_TRUE(commit(app_, n).ok());
  EXPECT_EQ(n.updated, 0u);
  EXPECT_EQ(load(app_, 4)->updated, 0u);

  // A directory under this name blocks the save of note 6 only; note 4 has already been written.
  fs::create_directory(folder() / "6.tmp");  // the write cannot happen
  n.id = 6;
  clock_.set_unix_ms(NOW);
  EXPECT_FALSE(commit(app_, n).ok());
  // The stamp is set on the caller's note before the save is tried, so it stays changed even
  // though nothing reached the disk.
  EXPECT_EQ(n.updated, static_cast<std::uint64_t>(NOW));
  EXPECT_EQ(pushed_, std::vector<std::uint64_t>{4});
}

TEST_F(NotesStore, DeleteRemovesFileAndHostedCopyOnlyWithHosting) {
  auto missing = notes_delete(app_, 11);
  ASSERT_FALSE(missing.ok());
  // Deleting passes on the system's message, unlike reading or keeping a missing note.
  EXPECT_EQ(missing.error().sentence(), "No such file or directory");

  put(11);
  put(12);
  ASSERT_TRUE(notes_delete(app_, 11).ok());
  EXPECT_FALSE(fs::exists(folder() / "11.json"));
  set(90, true);
  EXPECT_FALSE(notes_delete(app_, 13).ok());
  ASSERT_TRUE(notes_delete(app_, 12).ok());
  // 11 went while hosting was off and 13 had no file to remove, so neither reaches the hook.
  EXPECT_EQ(deleted_, std::vector<std::uint64_t>{12});
}

}  // namespace
}  // namespace pelimo::notes
