/*
 * Runs competing saves against one folder and checks what is left on disk. The first test has two
 * threads save different settings through one store while a third keeps parsing the file, and the
 * second lets two stores share a folder. The last two are single-threaded: failed saves must
 * report the system's message and leave nothing extra, and a good save must fully replace older
 * content.
 */
#include "app/core/store.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_files.h"

namespace pelimo::settings {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Under /dev/shm when there is one: the check is about interleaving, and a
// disk's syncs would only make it slow.
std::filesystem::path fast_folder() {
  // With an error code passed in, a missing path answers false instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

TEST(StoreWrites, TwoThreadsSavingLeaveAFileThatAlwaysParses) {
  TempDir dir(fast_folder());
  Store store(dir.path());
  Settings a;
  // The two records differ widely in length and in name, so a file mixed from both would fail to
  // parse or, with a damaged name, match neither.
  a.display_name = std::string(1000, 'a');
  a.vocabulary.assign(20, "alpha");
  Settings b;
  b.display_name = "b";
  b.snippets.assign(10, Snippet{"trigger", std::string(100, 'b')});

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(dir / "settings.json", std::ios::binary);
      if (!in) continue;  // before the first save
      std::ostringstream buf;
      buf << in.rdbuf();
      const std::string text = buf.str();
      auto s = read_settings_text(text);
      // A failed parse short-circuits the test, so the name is read only from a good result.
      // Reader and writers share this counter, and one zero at the end covers them all.
      if (!s.ok() || (s->display_name != a.display_name && s->display_name != b.display_name)) ++failures;
      ++reads;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto writer = [&](const Settings& s) {
    for (int i = 0; i < 2'000; ++i)
      if (!store.save_settings(s).ok()) ++failures;
  };
  // std::thread copies its arguments; cref hands the writer the original record instead.
  std::thread wa(writer, std::cref(a));
  std::thread wb(writer, std::cref(b));
  wa.join();
  wb.join();
  // Set only after both writers have ended, so the reader covers the whole run, and before its
  // join, which would otherwise never return.
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto last = read_settings_text(read_text(dir / "settings.json"));
  ASSERT_TRUE(last.ok());
  // Nothing but the file itself is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(StoreWrites, SeparateStoresOnOneFolderSaveWithoutFailing) {
  TempDir dir(fast_folder());
  Store first(dir.path());
  Store second(dir.path());
  std::atomic<int> failures{0};
  auto writer = [&](const Store& s, std::uint64_t words) {
    Usage u;
    u.words = words;
    for (int i = 0; i < 2'000; ++i)
      if (!s.save_usage(u).ok()) ++failures;
  };
  std::thread t1(writer, std::cref(first), 1);
  std::thread t2(writer, std::cref(second), 2);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const auto words = first.usage().words;
  // Either thread may save last, so both values are right, but nothing else is.
  EXPECT_TRUE(words == 1 || words == 2) << words;
}

TEST(StoreWrites, FailedSaveReportsTheSystemMessageAndLeavesNoDebris) {
  TempDir dir;
  Store gone(dir / "missing");
  // All three saves run while the list is built, before the first check. They fail because the
  // store's folder does not exist and saving does not create it.
  for (auto result : {gone.save_settings(Settings{}), gone.save_history({}), gone.save_usage(Usage{})}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().sentence(), "No such file or directory");
  }

  // A target that cannot be replaced stays as it was, and the temporary file goes.
  Store store(dir.path());
  // A folder with content sits where the file should go, so the failure comes at the target and
  // not for want of a parent folder.
  std::filesystem::create_directories(dir / "usage.json" / "inside");
  auto result = store.save_usage(Usage{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().sentence(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "usage.json" / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(StoreWrites, SaveReplacesAFileLeftByHand) {
  TempDir dir;
  Store store(dir.path());
  // The old file is 100,002 bytes long, so a save that overwrote only its beginning would leave a
  // tail and fail the comparison.
  write_text(dir / "settings.json", std::string(100'000, ' ') + "{}");
  ASSERT_TRUE(store.save_settings(Settings{}).ok());
  // The wanted text comes from settings after keep_brand_word(), although plain defaults were
  // saved: the file must hold the result of that step.
  EXPECT_EQ(read_text(dir / "settings.json"), to_file_text([] {
              Settings s;
              s.keep_brand_word();
              return s;
            }()));
}

}  // namespace
}  // namespace pelimo::settings
