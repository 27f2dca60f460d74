/*
 * Checks a guard that owns a shared busy flag, then the state object that gathers the app's
 * records. The guard is tried through scope exit, an exception, a move and an early release, and
 * then by eight threads at once. The state object is built from given records, and its fields are
 * read and changed through get, set, lock and with, first from one thread and then from four.
 */
#include "app/core/state.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "test_files.h"

namespace pelimo::app {
namespace {

TEST(BusyGuard, OnlyOneHolderAndTheFlagClearsOnEveryPath) {
  std::atomic<bool> busy{false};
  {
    auto held = BusyGuard::try_take(busy);
    ASSERT_TRUE(held);
    EXPECT_TRUE(busy.load());
    EXPECT_FALSE(BusyGuard::try_take(busy));  // a second start is refused
    EXPECT_TRUE(busy.load());                 // ...and does not clear the flag
  }
  EXPECT_FALSE(busy.load());

  try {
    auto held = BusyGuard::try_take(busy);
    ASSERT_TRUE(held);
    throw std::runtime_error("failed start");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(busy.load());

  // Carried from the start of a dictation to the end of its delivery.
  std::optional<BusyGuard> carried;
  {
    auto held = BusyGuard::try_take(busy);
    ASSERT_TRUE(held);
    // The moved-from guard dies at the closing brace below. It must have given up the flag by
    // then, or the flag would clear while the carried guard still stands for the work.
    carried.emplace(std::move(*held));
  }
  EXPECT_TRUE(busy.load());
  carried->release();
  EXPECT_FALSE(busy.load());
  // A second holder is needed before the reset below: with the flag already clear, a wrong second
  // release by the carried guard would go unseen.
  auto other = BusyGuard::try_take(busy);
  ASSERT_TRUE(other);
  carried.reset();  // a released guard no longer owns the flag
  EXPECT_TRUE(busy.load());
}

TEST(BusyGuard, ConcurrentTakersNeverOverlap) {
  std::atomic<bool> busy{false};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (auto g = BusyGuard::try_take(busy)) {
          // fetch_add answers the count before the addition, so anything but 0 means another
          // thread was inside too.
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++entered;
          // Must come before the guard dies at the end of the if. Otherwise the next taker could
          // still see a count of 1 and report an overlap that never happened.
          inside.fetch_sub(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // A refused take is not retried, so the total varies between runs. At least one entry is needed
  // for zero overlaps to mean anything.
  EXPECT_GT(entered.load(), 0);
  EXPECT_FALSE(busy.load());
}

TEST(AppStateFields, StartFromTheLoadedRecordsWithEmptySlots) {
  testing::TempDir dir;
  settings::Settings s;
  s.language = "de";
  settings::Usage u;
  u.words = 9;
  AppState state(settings::Store(dir.path()), s, u, {{1, "a", "t", "", "", 1, 0}}, nullptr);
  EXPECT_EQ(state.store.folder(), dir.path());
  EXPECT_EQ(state.settings.get(), s);
  EXPECT_EQ(state.usage.get().words, 9u);
  EXPECT_EQ(state.history.get().size(), 1u);
  EXPECT_FALSE(state.last_delivered.get());
  EXPECT_FALSE(state.recent_paste.get());
  EXPECT_FALSE(state.last_paste.get());
  EXPECT_FALSE(state.busy.load());

  // A snapshot taken under the lock does not follow later changes.
  settings::Settings snapshot = state.settings.get();
  // The temporary from lock() lives to the end of this statement, so the field is free again when
  // with() is called.
  state.settings.lock()->language = "fr";
  EXPECT_EQ(snapshot.language, "de");
  EXPECT_EQ(state.settings.with([](settings::Settings& live) { return live.language; }), "fr");
}

TEST(AppStateFields, FieldsAreGuardedAcrossThreads) {
  testing::TempDir dir;
  AppState state(settings::Store(dir.path()), {}, {}, {}, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      for (int i = 0; i < 1000; ++i) {
        state.usage.lock()->record("2025-03-07", "other", 1, 0.5, 12, false);
        state.last_paste.set(LastPaste{"d", "h", "App", std::nullopt, std::chrono::steady_clock::now(), t});
        (void)state.last_paste.get();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 1000 records of one word each; an update lost between threads would leave less
  // than 4000.
  EXPECT_EQ(state.usage.get().dictations, 4000u);
  EXPECT_EQ(state.usage.get().daily.at("2025-03-07").words, 4000u);
}

}  // namespace
}  // namespace pelimo::app
