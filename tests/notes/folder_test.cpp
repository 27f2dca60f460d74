// The notes folder: whole-file saves, loading, listing and pruning by age.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "notes/folder.h"

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string note_text(std::uint64_t id, bool keep = false) {
  Note n;
  n.id = id;
  n.keep = keep;
  n.notes = "x";
  return file_text(n);
}

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(NoteFolder, SaveWritesThroughTmpAndReplacesWhole) {
  TempDir dir;
  Note n;
  n.id = 77;
  n.title = "first";
  ASSERT_TRUE(save_to(dir.path(), n).ok());
  // A leftover temporary file from an earlier failed save is replaced, not appended to.
  write_text(dir / "77.tmp", std::string(5000, 'z'));
  n.title = "second";
  ASSERT_TRUE(save_to(dir.path(), n).ok());
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"77.json"}));
  EXPECT_EQ(read_text(dir / "77.json"), file_text(n));
  EXPECT_EQ(load_from(dir.path(), 77)->title, "second");
}

TEST(NoteFolder, FailedWriteKeepsOldNote) {
  TempDir dir;
  Note n;
  n.id = 8;
  n.title = "old";
  ASSERT_TRUE(save_to(dir.path(), n).ok());
  // A folder in the way of the temporary file makes the write fail.
  fs::create_directory(dir / "8.tmp");
  n.title = "new";
  auto saved = save_to(dir.path(), n);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().sentence(), "Is a directory");
  EXPECT_EQ(load_from(dir.path(), 8)->title, "old");
}

TEST(NoteFolder, LoadFailures) {
  TempDir dir;
  write_text(dir / "1.json", R"({"lines":[{"who":"me","text":"t"}]})");
  write_text(dir / "2.json", std::string("{\"title\":\"\xff\"}"));
  for (std::uint64_t gone : {3, 2}) EXPECT_EQ(load_from(dir.path(), gone).error().sentence(), NOTE_GONE) << gone;
  auto bad = load_from(dir.path(), 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().sentence().find("`at`"), std::string::npos);
  EXPECT_EQ(load_from(dir.path() / "missing", 1).error().sentence(), NOTE_GONE);
}

TEST(NoteFolder, ReadAllSortsNewestFirstAndSkipsUnreadable) {
  TempDir dir;
  write_text(dir / "10.json", note_text(10));
  write_text(dir / "30.json", note_text(30));
  write_text(dir / "named.json", note_text(20));  // listed whatever its name
  write_text(dir / "40.json", "{not json");
  write_text(dir / "50.tmp", note_text(50));
  write_text(dir / "60.JSON", note_text(60));
  fs::create_directory(dir / "70.json");
  std::vector<std::uint64_t> ids;
  for (const auto& n : read_all(dir.path())) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{30, 20, 10}));
  EXPECT_TRUE(read_all(dir / "missing").empty());
}

// Runs `read` with a bound: a reader that blocks on a FIFO fails the test
// instead of hanging it, and is released by a writer that opens and closes.
template <class F>
auto bounded(F read, const std::vector<fs::path>& fifos) {
  auto done = std::async(std::launch::async, read);
  const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the reader blocked";
  if (!in_time) {
    for (const auto& f : fifos) ::close(::open(f.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return done.get();
}

// What stands in the folder under a note's name but is not a regular file of
// a sane size: a FIFO, a link to a device that never ends, a file beyond the
// size limit, a note nested past the reader's depth. Each is passed over at
// once by the listing, unreadable by id, and removed by pruning when old.
TEST(NoteFolder, FilesThatAreNotNotesArePassedOverAtOnce) {
  TempDir dir;
  const fs::path folder = dir.path();
  write_text(folder / "5000.json", note_text(5000));
  ASSERT_EQ(::mkfifo((folder / "1.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "2.json");
  {
    // 200 MB without writing them: a sparse file.
    const int fd = ::open((folder / "3.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, 200ll << 20), 0);
    ::close(fd);
  }
  write_text(folder / "4.json", "{\"context\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  write_text(folder / "6000.json", note_text(6000));
  fs::create_symlink(folder / "6000.json", folder / "7000.json");  // a link to a note is read
  const std::vector<fs::path> fifos{folder / "1.json"};

  auto listed = bounded([&] { return read_all(folder); }, fifos);
  std::vector<std::uint64_t> ids;
  for (const auto& n : listed) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{6000, 6000, 5000}));

  for (std::uint64_t id : {1, 2, 3}) {
    auto loaded = bounded([&] { return load_from(folder, id); }, fifos);
    ASSERT_FALSE(loaded.ok()) << id;
    EXPECT_EQ(loaded.error().sentence(), NOTE_GONE) << id;
  }
  auto deep = load_from(folder, 4);
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().sentence().find("recursion limit"), std::string::npos) << deep.error().sentence();

  int removed = 0;
  bounded([&] { prune_folder(folder, 1, 5000 + DAY_MS, [&] { ++removed; }); return 0; }, fifos);
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(names(folder), (std::set<std::string>{"5000.json", "6000.json", "7000.json"}));
}

TEST(NoteFolder, ReadUtf8FileSaysWhyAFileIsRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  write_text(dir / "latin1", "caf\xe9");
  {
    const int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, (64ll << 20) + 1), 0);
    ::close(fd);
    const int at_limit = ::open((dir / "limit").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(at_limit, 64ll << 20), 0);
    ::close(at_limit);
  }
  const std::pair<const char*, int> cases[] = {
      {"fifo", EINVAL}, {"zero", EINVAL}, {"folder", EISDIR}, {"latin1", EILSEQ}, {"big", EFBIG}, {"missing", ENOENT},
  };
  for (const auto& [name, want] : cases) {
    int err = 0;
    auto text = bounded([&] { return read_utf8_file(dir / name, &err); }, {dir / "fifo"});
    EXPECT_FALSE(text) << name;
    EXPECT_EQ(err, want) << name;
  }
  // Exactly 64 MB is still read (zero bytes are UTF-8).
  auto limit = read_utf8_file(dir / "limit");
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->size(), 64u << 20);
}

TEST(NoteFolder, EqualIdsKeepFolderOrder) {
  TempDir dir;
  Note a, b;
  a.id = b.id = 5;
  a.title = "a";
  b.title = "b";
  write_text(dir / "x.json", file_text(a));
  write_text(dir / "y.json", file_text(b));
  std::vector<std::string> folder_order;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    folder_order.push_back(read_note_text(read_text(e.path()))->title);
  }
  std::vector<std::string> listed;
  for (const auto& n : read_all(dir.path())) listed.push_back(n.title);
  EXPECT_EQ(listed, folder_order);
}

TEST(NoteFolder, ParseIdTable) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"١٢", std::nullopt},  // only ASCII digits
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_id(text), want) << text;
}

TEST(NoteFolder, PruneTable) {
  constexpr std::uint64_t NOW = 1'700'000'000'000;
  constexpr std::uint64_t CUTOFF = NOW - 3 * DAY_MS;
  const auto old_id = std::to_string(CUTOFF - 1);
  struct File {
    std::string name;
    std::string text;
    bool stays;
  };
  const File files[] = {
      {std::to_string(CUTOFF) + ".json", note_text(CUTOFF), true},   // exactly at the cut-off
      {old_id + ".json", note_text(CUTOFF - 1), false},              // one millisecond older
      {std::to_string(CUTOFF - 5) + ".json", note_text(CUTOFF - 5, true), true},  // kept
      {std::to_string(CUTOFF - 6) + ".json", R"({"lines":[{"who":"me"}]})", false},  // unparsable and old
      {std::to_string(CUTOFF + 6) + ".json", R"({"lines":[{"who":"me"}]})", true},   // unparsable but young
      {std::to_string(CUTOFF - 7) + ".json", "{\"title\":\"\xfe\"}", false},  // not UTF-8
      {"+" + std::to_string(CUTOFF - 8) + ".json", note_text(1), false},      // "+" before the digits
      {"5.json", note_text(NOW), false},  // the name decides the age, not the id inside
      {"notes.json", note_text(1), true},  // not a number: never pruned
      {"18446744073709551616.json", note_text(1), true},  // beyond u64
      {old_id + ".tmp", note_text(1), true},
      {old_id + ".JSON", note_text(1), true},
      {old_id + ".json.bak", note_text(1), true},
  };
  TempDir dir;
  for (const auto& f : files) write_text(dir / f.name, f.text);
  int removed = 0;
  prune_folder(dir.path(), 3, NOW, [&] { ++removed; });
  std::set<std::string> expected;
  for (const auto& f : files) {
    if (f.stays) expected.insert(f.name);
  }
  EXPECT_EQ(names(dir.path()), expected);
  EXPECT_EQ(removed, 5);
}

TEST(NoteFolder, PruneDaysZeroCountsAsOneAndEarlyClockPrunesNothing) {
  constexpr std::uint64_t NOW = 10 * DAY_MS;
  TempDir dir;
  write_text(dir / (std::to_string(NOW - DAY_MS) + ".json"), note_text(1));
  write_text(dir / (std::to_string(NOW - DAY_MS - 1) + ".json"), note_text(1));
  prune_folder(dir.path(), 0, NOW, nullptr);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{std::to_string(NOW - DAY_MS) + ".json"}));

  // A clock before 1970 reads as 0: the cut-off is 0 and even id 0 stays.
  write_text(dir / "0.json", note_text(0));
  prune_folder(dir.path(), 1, 0, nullptr);
  EXPECT_TRUE(fs::exists(dir / "0.json"));
}

TEST(NoteFolder, PruneClearedKeepMarkGoesNextTime) {
  TempDir dir;
  const auto path = dir / "1.json";
  write_text(path, note_text(1, true));
  prune_folder(dir.path(), 1, 5 * DAY_MS, nullptr);
  ASSERT_TRUE(fs::exists(path));
  write_text(path, note_text(1, false));
  prune_folder(dir.path(), 1, 5 * DAY_MS, nullptr);
  EXPECT_FALSE(fs::exists(path));
}

TEST(Utf8, ValidityTable) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},          {"\xc3\xa9", true},           {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},          {"\xc0\xaf", false},          {"\xe0\x80\xaf", false},  // overlong forms
      {"\xed\xa0\x80", false},  // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},          {"a\x80", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace pelimo::notes
