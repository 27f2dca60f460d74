/*
 * Checks the dictation history in three layers: pruning and adding on a plain list, reading and
 * writing history.json through Store, and the startup step that joins both. Lists run newest
 * first, and stamps are milliseconds. A fixed clock keeps the cutoffs exact, and each file test
 * works in its own temporary directory.
 */
#include "app/core/history.h"

#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "app/core/store.h"
#include "test_files.h"

namespace pelimo::settings {
namespace {

using testing::golden;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kNow = 1'700'000'000'000;

HistoryItem item(std::uint64_t at, std::string text = "t") {
  return HistoryItem{at, "App", std::move(text), "", "", 1, 0.0};
}

// Reduces a list to its stamps in list order, so one comparison checks both which items remain and
// how they are ordered.
std::vector<std::uint64_t> stamps(const History& h) {
  std::vector<std::uint64_t> out;
  for (const auto& i : h) out.push_back(i.at);
  return out;
}

TEST(HistoryRetention, KeepsTheClampedWindowAndTheCutoffItself) {
  struct Case {
    std::uint32_t hours;
    std::int64_t kept_ms;  // the effective window
  };
  // The hours are clamped to 1 through 24: 0 acts as 1, while 48 and the largest u32 act as 24.
  const Case cases[] = {{0, kHour}, {1, kHour}, {12, 12 * kHour}, {24, 24 * kHour}, {48, 24 * kHour},
                        {4294967295u, 24 * kHour}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    const std::uint64_t cutoff = kNow - c.kept_ms;
    // For 12 hours the cutoff is 1,700,000,000,000 - 43,200,000 = 1,699,956,800,000. An item with
    // exactly that stamp stays; one a millisecond older goes.
    History h = {item(kNow), item(cutoff + 1), item(cutoff), item(cutoff - 1), item(0)};
    prune_history(h, c.hours, kNow);
    EXPECT_EQ(stamps(h), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(kNow), cutoff + 1, cutoff}));
  }
}

TEST(HistoryRetention, ClockNearOrBeforeTheEpochKeepsEverything) {
  // The one-hour window reaches below zero for all three clocks, e.g. 1,800,000 - 3,600,000.
  // Stamps are unsigned, so a cutoff that wrapped round to a huge number would drop both items.
  for (std::int64_t now : {std::int64_t{0}, std::int64_t{-5}, kHour / 2}) {
    History h = {item(0), item(1)};
    prune_history(h, 1, now);
    EXPECT_EQ(h.size(), 2u) << now;
  }
}

TEST(HistoryRetention, UsesTheGivenClock) {
  FakeClock clock(kNow);
  History h = {item(kNow - kHour), item(kNow - kHour - 1)};
  prune_history(h, 1, clock);
  EXPECT_EQ(stamps(h), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(kNow - kHour)}));
}

TEST(HistoryList, TheHundredAndFirstItemDropsTheOldestBeforeFiltering) {
  FakeClock clock(kNow);
  History h;
  for (int i = 0; i < 100; ++i) h.push_back(item(kNow - i));  // newest first
  // The list holds kNow down to kNow - 99. The new item makes 101, so kNow - 99 falls off and kNow
  // - 98 becomes the last.
  add_history_item(h, item(kNow + 1, "new"), 24, clock);
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front().text, "new");
  EXPECT_EQ(h.back().at, static_cast<std::uint64_t>(kNow - 98));

  // The cut comes first: an old item at the front of the tail goes, the
  // list does not refill from beyond 100.
  History old;
  old.push_back(item(kNow));
  for (int i = 0; i < 99; ++i) old.push_back(item(1));
  // 101 items are cut to 100, then the 24-hour filter removes the 98 that are left with stamp 1,
  // so two remain.
  add_history_item(old, item(kNow + 1), 24, clock);
  EXPECT_EQ(stamps(old), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(kNow + 1),
                                                    static_cast<std::uint64_t>(kNow)}));
}

TEST(HistoryList, RemovalByStampTakesEveryMatch) {
  History h = {item(3), item(2, "a"), item(1), item(2, "b")};
  // Stamps need not be unique: both items with stamp 2 go, whatever their text.
  remove_history_at(h, 2);
  EXPECT_EQ(stamps(h), (std::vector<std::uint64_t>{3, 1}));
  remove_history_at(h, 99);
  EXPECT_EQ(h.size(), 2u);
}

TEST(HistoryFile, MatchesTheGoldenFileAndReadsBack) {
  TempDir dir;
  Store store(dir.path());
  const History h = {
      {1700000000123, "Slack (general)", "Ship it on Friday.", "ship it on friday", "dictation", 4, 0.0125},
      {1699999000000, "Terminal", "ls -la", "", "command", 2, 0.0},
  };
  ASSERT_TRUE(store.save_history(h).ok());
  EXPECT_EQ(read_text(dir / "history.json"), golden("history.json"));
  EXPECT_EQ(store.history(), h);
}

TEST(HistoryFile, ReadsOrFallsBackToEmpty) {
  struct Case {
    std::string file;
    std::size_t items;  // 0 for the empty fall-back
  };
  // The nesting sits under an unknown key, so skipping unknown keys is not enough: the reader has
  // to give up on the depth without exhausting the stack.
  const std::string deep = R"([{"at":1,"app":"a","text":"t","words":1,"cost":0,"x":)" + std::string(500'000, '[') +
                          std::string(500'000, ']') + "}]";
  // The std::string wrapper makes + append a real NUL byte; on a bare literal it would be pointer
  // arithmetic.
  const std::string after_nul = std::string(R"([{"at":1,"app":"a","text":"t","words":1,"cost":0}])") + '\0' + "junk";
  // One bad item empties the whole list, as the pair with a missing cost shows. at, app, text,
  // words and cost are required; raw and kind may be absent and read as empty.
  const Case cases[] = {
      {deep, 0},
      {after_nul, 0},
      {R"([{"at":1,"app":"a","text":"t","words":1,"cost":0}])", 1},
      {R"([{"at":1,"app":"a","text":"t","words":1,"cost":0.5,"extra":true}])", 1},
      {R"([{"at":1,"app":"a","text":"t","words":1,"cost":0},{"at":2,"app":"a","text":"t","words":1}])", 0},
      {R"([{"app":"a","text":"t","words":1,"cost":0}])", 0},
      {R"([{"at":1,"text":"t","words":1,"cost":0}])", 0},
      {R"([{"at":1,"app":"a","words":1,"cost":0}])", 0},
      {R"([{"at":1,"app":"a","text":"t","cost":0}])", 0},
      {R"([{"at":-1,"app":"a","text":"t","words":1,"cost":0}])", 0},
      {R"([{"at":1.5,"app":"a","text":"t","words":1,"cost":0}])", 0},
      {R"([{"at":1,"at":2,"app":"a","text":"t","words":1,"cost":0}])", 0},
      {R"({"at":1})", 0},
      {"[] trailing", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // Shortened because the deep case is over a million characters long.
    SCOPED_TRACE(c.file.substr(0, 100));
    TempDir dir;
    write_text(dir / "history.json", c.file);
    History h = Store(dir.path()).history();
    EXPECT_EQ(h.size(), c.items);
    if (c.items == 1) {
      EXPECT_EQ(h[0].raw, "");
      EXPECT_EQ(h[0].kind, "");
    }
    EXPECT_EQ(read_text(dir / "history.json"), c.file);  // left for the next save
  }
  TempDir missing;
  EXPECT_TRUE(Store(missing.path()).history().empty());
}

TEST(HistoryStartup, PrivacyEmptiesTheFileAndPruningSavesOnlyWhenSomethingWent) {
  FakeClock clock(kNow);
  // An unknown key marks a file that was not rewritten.
  const std::string recent = R"([{"at":1700000000000,"app":"a","text":"t","words":1,"cost":0,"mark":1}])";
  const std::string with_old =
      R"([{"at":1700000000000,"app":"a","text":"t","words":1,"cost":0,"mark":1},{"at":1,"app":"a","text":"t","words":1,"cost":0}])";
  struct Case {
    const char* name;
    bool privacy;
    std::string file;
    std::size_t items;
    bool rewritten;
  };
  // Only a change leads to a write: with nothing old the file keeps its bytes, while privacy or a
  // pruned item has it saved anew.
  const Case cases[] = {
      {"privacy", true, recent, 0, true},
      {"nothing old", false, recent, 1, false},
      {"one old item", false, with_old, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store(dir.path());
    write_text(dir / "history.json", c.file);
    Settings s;
    s.privacy = c.privacy;
    History h = startup_history(store, s, clock);
    EXPECT_EQ(h.size(), c.items);
    const std::string text = read_text(dir / "history.json");
    EXPECT_EQ(text != c.file, c.rewritten) << text;
    // Rewritten or not, the file must read back as the list that startup returned.
    EXPECT_EQ(store.history(), h);
  }
  TempDir dir;
  Settings privacy;
  privacy.privacy = true;
  EXPECT_TRUE(startup_history(Store(dir.path()), privacy, clock).empty());
  // With privacy on, an empty list is written even where there was no file before.
  EXPECT_EQ(read_text(dir / "history.json"), "[]");
}

}  // namespace
}  // namespace pelimo::settings
