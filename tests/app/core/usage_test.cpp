/*
 * Checks the usage record in memory and as a file. Dictations and note seconds feed lifetime
 * totals, per-day figures and a set of unsent days; reports drain that set, and a failed report
 * puts its days back. Recording also trims old days, which ties the day map and the unsent set
 * together. The last tests compare the saved form with a golden file and show that unreadable
 * input yields an all-zero record.
 */
#include "app/core/usage.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/store.h"
#include "test_files.h"
#include "util/clock.h"

namespace pelimo::settings {
namespace {

using testing::golden;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The zero padding makes text order equal date order. The trimming test relies on it when it takes
// the first map entry as the earliest day.
std::string day_key(std::int64_t days_since_epoch) {
  auto d = civil_from_days(days_since_epoch);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

TEST(UsageRecord, AnswersTheLargestMilestoneCrossed) {
  struct Case {
    std::uint64_t before;
    std::uint64_t words;
    std::optional<std::uint64_t> milestone;
  };
  // Reaching a milestone exactly counts: 999 + 1 answers 1000. A jump over several answers only
  // the largest, so 4000 + 26000 = 30000 gives 25000. One already reached is not answered again,
  // as 1000 + 200 shows, and going from 1,000,000 to 6,000,000 answers nothing.
  const Case cases[] = {
      {999, 1, 1000},        {4000, 26000, 25000}, {1000, 200, std::nullopt}, {0, 999, std::nullopt},
      {0, 0, std::nullopt},  {999'999, 1, 1'000'000}, {1'000'000, 5'000'000, std::nullopt},
      {0, 600'000, 500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {}", c.before, c.words));
    Usage u;
    // Only the lifetime total is set, with no day behind it, so the milestone must follow from
    // that total and not from the day's words.
    u.words = c.before;
    EXPECT_EQ(u.record("2025-03-07", "other", c.words, 1.0, 12, false), c.milestone);
    EXPECT_EQ(u.words, c.before + c.words);
  }
}

TEST(UsageRecord, CountsLifetimeAndDayTogether) {
  Usage u;
  EXPECT_FALSE(u.record("2025-03-07", "email", 10, 2.5, 12, true));
  // A dictation without words still counts as one, adds its seconds and leaves a zero entry for
  // its kind.
  EXPECT_FALSE(u.record("2025-03-07", "search", 0, 0.5, 12, false));
  EXPECT_EQ(u.dictations, 2u);
  EXPECT_EQ(u.words, 10u);
  EXPECT_DOUBLE_EQ(u.audio_seconds, 3.0);
  EXPECT_EQ(u.unsent, (std::set<std::string>{"2025-03-07"}));
  const DayStats& d = u.daily.at("2025-03-07");
  EXPECT_EQ(d.words, 10u);
  EXPECT_EQ(d.dictations, 2u);
  EXPECT_DOUBLE_EQ(d.seconds, 3.0);
  EXPECT_EQ(d.kinds, (std::map<std::string, std::uint64_t>{{"email", 10}, {"search", 0}}));
  // Only the first call passed true as its last argument.
  EXPECT_EQ(d.commands, 1u);
  EXPECT_EQ(u.transcribe_cost, 0.0);  // costs are the caller's
}

TEST(UsageRecord, NightAndEarlyCountWordsByLocalHour) {
  struct Case {
    std::uint32_t hour;
    std::uint64_t night;
    std::uint64_t early;
  };
  // The cases pin the edges: 22 and 4 are still night, 5 and 7 are early, while 21 and 8 are
  // neither. The fields add up words, so one dictation of 7 words gives 7, not 1.
  const Case cases[] = {{21, 0, 0}, {22, 7, 0}, {23, 7, 0}, {0, 7, 0}, {4, 7, 0},
                        {5, 0, 7},  {7, 0, 7},  {8, 0, 0},  {12, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    Usage u;
    u.record("2025-03-07", "other", 7, 1.0, c.hour, false);
    EXPECT_EQ(u.daily.at("2025-03-07").night, c.night);
    EXPECT_EQ(u.daily.at("2025-03-07").early, c.early);
  }
}

TEST(UsageTrim, KeepsFourHundredDaysAndDropsTheEarliestFromUnsent) {
  Usage u;
  for (int i = 0; i < 401; ++i) {
    // Days are put in directly, so nothing is trimmed until record() runs below.
    u.daily[day_key(20000 + i)] = DayStats{};
    u.unsent.insert(day_key(20000 + i));
  }
  u.unsent.insert("1999-01-01");  // unsent without a day: left alone
  // This adds day 402. Two must go to get back to 400, so 20000 and 20001 are dropped and 20002
  // becomes the earliest.
  u.record(day_key(20401), "other", 1, 1.0, 12, false);
  EXPECT_EQ(u.daily.size(), 400u);
  EXPECT_EQ(u.daily.begin()->first, day_key(20002));
  EXPECT_FALSE(u.unsent.count(day_key(20000)));
  EXPECT_FALSE(u.unsent.count(day_key(20001)));
  EXPECT_TRUE(u.unsent.count(day_key(20002)));
  EXPECT_TRUE(u.unsent.count("1999-01-01"));
}

TEST(UsageReport, FirstIsFullThenOnlyUnsentDays) {
  Usage u;
  auto first = u.take_report();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->full);
  EXPECT_TRUE(first->days.empty());
  // The first report went out full even with no days to tell; now nothing is unsent, so there is
  // no second one.
  EXPECT_FALSE(u.take_report());

  u.record("2025-03-06", "other", 5, 1.0, 12, false);
  u.record("2025-03-07", "other", 3, 2.0, 12, false);
  u.unsent = {"2025-03-07", "2024-01-01"};  // a day trimmed away is skipped
  auto next = u.take_report();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->full);
  // The totals are lifetime figures, 5 + 3 words, although only one of the two days is in the
  // report.
  EXPECT_EQ(next->words, 8u);
  EXPECT_EQ(next->dictations, 2u);
  EXPECT_DOUBLE_EQ(next->seconds, 3.0);
  ASSERT_EQ(next->days.size(), 1u);
  EXPECT_EQ(next->days.at("2025-03-07"), u.daily.at("2025-03-07"));
  // The skipped day leaves the set too, or it would keep asking for a report that has nothing to
  // say about it.
  EXPECT_TRUE(u.unsent.empty());
  EXPECT_TRUE(u.reported);
}

TEST(UsageReport, GivingBackRestoresWhatWasTaken) {
  Usage u;
  u.record("2025-03-06", "other", 5, 1.0, 12, false);
  auto full = u.take_report();
  ASSERT_TRUE(full && full->full);
  EXPECT_EQ(full->days.size(), 1u);
  // Giving back a full report clears the reported mark, so the next one is full again instead of
  // listing only unsent days.
  u.report_failed(*full);
  EXPECT_FALSE(u.reported);
  auto again = u.take_report();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->full);

  u.record("2025-03-07", "other", 1, 1.0, 12, false);
  auto partial = u.take_report();
  ASSERT_TRUE(partial && !partial->full);
  u.record("2025-03-08", "other", 1, 1.0, 12, false);  // counted while the report was out
  // The day given back must join the set, not replace it, or the day counted in between would
  // never be sent. Since this report was partial, the reported mark stays.
  u.report_failed(*partial);
  EXPECT_TRUE(u.reported);
  EXPECT_EQ(u.unsent, (std::set<std::string>{"2025-03-07", "2025-03-08"}));
}

TEST(UsageNotes, NoteSecondsGoToTheirKindAndLeaveLifetimeAlone) {
  Usage u;
  // Zero seconds must not create a day or mark one unsent.
  u.add_note_seconds("2025-03-07", "meeting", 0);
  EXPECT_TRUE(u.daily.empty());
  EXPECT_TRUE(u.unsent.empty());
  u.add_note_seconds("2025-03-07", "thinking", 90);
  u.add_note_seconds("2025-03-07", "call", 30);
  u.add_note_seconds("2025-03-07", "meeting", 10);
  const DayStats& d = u.daily.at("2025-03-07");
  EXPECT_DOUBLE_EQ(d.thinking_seconds, 90);
  // Call and meeting seconds share one field: 30 + 10 = 40.
  EXPECT_DOUBLE_EQ(d.meeting_seconds, 40);
  EXPECT_EQ(u.unsent, (std::set<std::string>{"2025-03-07"}));
  EXPECT_EQ(u.dictations, 0u);
  EXPECT_EQ(u.audio_seconds, 0.0);
}

// The hours 23, 6 and 14 fill night, early and neither, and the three dictations add up to 1005
// words. The golden file holds these values, so a change here needs the same change there.
Usage golden_usage() {
  Usage u;
  u.record("2025-03-06", "search", 5, 2.5, 23, true);
  u.record("2025-03-07", "email", 600, 30.0, 6, false);
  u.record("2025-03-07", "other", 400, 10.0, 14, false);
  u.add_note_seconds("2025-03-07", "meeting", 1800);
  u.add_note_seconds("2025-03-07", "thinking", 90);
  u.transcribe_cost = 0.25;
  u.cleanup_cost = 0.125;
  u.reported = true;
  return u;
}

TEST(UsageFile, MatchesTheGoldenFileAndReadsBack) {
  TempDir dir;
  Store store(dir.path());
  const Usage u = golden_usage();
  ASSERT_TRUE(store.save_usage(u).ok());
  EXPECT_EQ(read_text(dir / "usage.json"), golden("usage.json"));
  EXPECT_EQ(store.usage(), u);
}

TEST(UsageFile, ReadsOrFallsBackToZero) {
  struct Case {
    const char* file;
    bool reads;  // false: the all-zero record
  };
  // One bad value rejects the whole record, even deep inside a day. The doubled key, for example,
  // gives 0 words, neither 1 nor 2. Missing and unknown keys are accepted.
  const Case cases[] = {
      {"{}", true},
      {R"({"words":3,"daily":{"2025-03-07":{}},"unknown":[1]})", true},
      {R"({"words":-3})", false},
      {R"({"words":3.5})", false},
      {R"({"daily":{"2025-03-07":{"night":1.5}}})", false},
      {R"({"daily":{"2025-03-07":{"kinds":{"a":-1}}}})", false},
      {R"({"words":1,"words":2})", false},
      {R"({"unsent":"2025-03-07"})", false},
      {"[1]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    write_text(dir / "usage.json", c.file);
    const Usage u = Store(dir.path()).usage();
    if (c.reads) {
      EXPECT_EQ(u, read_usage(json::Value::parse(c.file)).value());
    } else {
      EXPECT_EQ(u, Usage{});
    }
    // Reading must not write: even a file that fell back to zero keeps its text.
    EXPECT_EQ(read_text(dir / "usage.json"), c.file);
  }
  // Missing days read as zero days.
  auto u = read_usage(json::Value::parse(R"({"words":3,"daily":{"2025-03-07":{}}})"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->words, 3u);
  EXPECT_EQ(u->daily.at("2025-03-07"), DayStats{});
}

TEST(UsageValue, UntypedFormHasSortedKeys) {
  const json::Value v = to_value(golden_usage());
  // Both checks look at the first key in alphabetical order, at the top level and inside a day.
  EXPECT_EQ(v.begin().key(), "audio_seconds");
  EXPECT_EQ(v["daily"]["2025-03-07"].begin().key(), "commands");
  EXPECT_EQ(read_usage(v).value(), golden_usage());
}

}  // namespace
}  // namespace pelimo::settings
