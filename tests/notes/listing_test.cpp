// Listing the notes folder when reading the listing fails part-way: the
// entries after the failure are still listed and pruned. The failures are
// made by this binary's own readdir, which every listing in the process
// calls instead of the C library's.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "notes/folder.h"

namespace {

// The number of the readdir call that fails with EIO (0: none), and whether
// every later call fails too. Calls are counted from the last `fail_at`.
std::atomic<int> failing_call{0};
std::atomic<bool> keep_failing{false};
std::atomic<int> calls{0};

void fail_at(int call, bool and_after = false) {
  calls = 0;
  keep_failing = and_after;
  failing_call = call;
}

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  using Real = dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  if (const int failing = failing_call.load(); failing > 0) {
    const int n = ++calls;
    if (n == failing || (keep_failing && n > failing)) {
      errno = EIO;
      return nullptr;
    }
  }
  return real(dir);
}

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::string note_text(std::uint64_t id) {
  Note n;
  n.id = id;
  n.notes = "x";
  return file_text(n);
}

// Six entries with "." and "..": a failure at the third read leaves at
// least two notes after it.
void four_notes(const fs::path& folder) {
  for (std::uint64_t id : {1, 2, 3, 4}) write_text(folder / (std::to_string(id) + ".json"), note_text(id));
}

TEST(NoteListing, AFailedReadOfTheListingSkipsOnlyWhatItCouldNotRead) {
  TempDir dir;
  four_notes(dir.path());
  fail_at(3);
  const auto notes = read_all(dir.path());
  EXPECT_GE(calls.load(), 3) << "the failure was not met";
  EXPECT_EQ(notes.size(), 4u);

  int removed = 0;
  fail_at(3);
  prune_folder(dir.path(), 1, 10 * DAY_MS, [&] { ++removed; });
  EXPECT_GE(calls.load(), 3);
  fail_at(0);
  EXPECT_EQ(removed, 4);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(NoteListing, AListingThatKeepsFailingEnds) {
  TempDir dir;
  four_notes(dir.path());
  fail_at(1, /*and_after=*/true);
  const auto notes = read_all(dir.path());
  fail_at(0);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(read_all(dir.path()).size(), 4u);
}

}  // namespace
}  // namespace pelimo::notes
