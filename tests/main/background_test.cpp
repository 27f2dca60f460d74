/*
 * Drives the background loops and the tidy pass against a fake clock, so that hours of waiting
 * take no real time. The callbacks handed to housekeeping_loop and statistics_loop move the clock
 * forward themselves, and a wait that answers false ends the loop. The Tidy fixture instead builds
 * an App on a fake shell and a throw-away folder, calls tidy directly and then looks at the
 * history in memory, the files and the events sent. A state has to be stored with make_state
 * before tidy has anything to work on.
 */
#include "main/background.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/core/state.h"
#include "app/core/store.h"
#include "support/fake_shell.h"

namespace pelimo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t seconds_since(const FakeClock& clock, std::int64_t start_ms) { return (clock.unix_ms() - start_ms) / 1000; }

TEST(Housekeeping, RunsAtOnceThenAPeriodAfterEachPassEnded) {
  FakeClock clock;
  const auto start = clock.unix_ms();
  std::vector<std::int64_t> passes;
  std::vector<std::chrono::seconds> waits;
  housekeeping_loop(
      [&] {
        passes.push_back(seconds_since(clock, start));
        clock.advance(3s);  // the pass itself takes a while
      },
      [&](std::chrono::seconds d) {
        waits.push_back(d);
        clock.advance(d);
        // The wait is recorded before the loop is told to stop, so the third pass still leaves a
        // third wait of 600s.
        return passes.size() < 3;
      });
  // Each start is the previous one plus 3s of work and 600s of waiting: 0, then 603, then 603 +
  // 603 = 1206.
  EXPECT_EQ(passes, (std::vector<std::int64_t>{0, 603, 1206}));
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{600s, 600s, 600s}));
}

// Plain coroutines rather than coroutine lambdas, which GCC 12 miscompiles.
struct StatsProbe {
  FakeClock clock;
  // Initialised from clock, so it must stay declared after it.
  std::int64_t start = clock.unix_ms();
  std::vector<std::int64_t> reports;
};

boost::asio::awaitable<bool> probe_sleep(StatsProbe* p, std::chrono::seconds d) {
  // Ends the loop after the third report without moving the clock, which lets io.run() return.
  if (p->reports.size() >= 3) co_return false;
  p->clock.advance(d);
  co_return true;
}

boost::asio::awaitable<void> probe_report(StatsProbe* p) {
  p->reports.push_back(seconds_since(p->clock, p->start));
  p->clock.advance(5s);  // the report itself takes a while
  co_return;
}

TEST(Statistics, FirstReportAPeriodAfterStartEachLaterAPeriodAfterTheLastEnded) {
  StatsProbe probe;
  boost::asio::io_context io;
  boost::asio::co_spawn(io,
                        statistics_loop([p = &probe](std::chrono::seconds d) { return probe_sleep(p, d); },
                                        [p = &probe] { return probe_report(p); }),
                        boost::asio::detached);
  io.run();
  // The wait comes first, hence 600; then 600 + 5 + 600 = 1205 and 1205 + 5 + 600 = 1810.
  EXPECT_EQ(probe.reports, (std::vector<std::int64_t>{600, 1205, 1810}));
}

struct Tidy : ::testing::Test {
  fs::path folder;
  testing::FakeShell shell;
  FakeClock clock;
  App app{shell, clock, {}, {}, {}};
  std::vector<std::uint32_t> pruned_notes;
  std::function<void(App&, std::uint32_t)> prune_notes = [this](App&, std::uint32_t d) { pruned_notes.push_back(d); };

  void SetUp() override {
    char tmpl[] = "/tmp/pelimo-tidy-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    folder = mkdtemp(tmpl);
    shell.add_window("main");
  }
  void TearDown() override {
    // make_state allocates the state with new and the fixture frees it; where a test made none,
    // this deletes null, which does nothing.
    delete app.state_or_null();
    fs::remove_all(folder);
  }
  settings::HistoryItem item_hours_ago(double hours) {
    settings::HistoryItem i;
    i.at = static_cast<std::uint64_t>(clock.unix_ms() - static_cast<std::int64_t>(hours * 3'600'000));
    i.text = "t";
    return i;
  }
  void make_state(settings::Settings s, settings::History h) {
    app.state.store(new AppState(settings::Store(folder), std::move(s), {}, std::move(h), nullptr));
  }
};

TEST_F(Tidy, PrunesOldHistorySavesItAndTellsTheMainWindow) {
  settings::Settings s;
  s.history_hours = 2;
  make_state(s, {item_hours_ago(0.5), item_hours_ago(2), item_hours_ago(3)});
  tidy(app, prune_notes);
  auto kept = app.state_or_null()->history.get();
  ASSERT_EQ(kept.size(), 2u);  // the one exactly at the cut-off stays
  // A second Store reads the folder afresh, which shows that the pruned list reached the disk and
  // not just the memory.
  EXPECT_EQ(settings::Store(folder).history(), kept);
  auto events = shell.events_named("history-pruned");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST_F(Tidy, NothingToPruneWritesNoFileAndSendsNoEvent) {
  make_state({}, {item_hours_ago(1)});
  tidy(app, prune_notes);
  EXPECT_FALSE(fs::exists(folder / "history.json"));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Tidy, NotesArePrunedWithTheirRetentionOnlyWhileHostingIsOff) {
  settings::Settings s;
  s.notes_days = 0;
  s.hosting_active = true;
  make_state(s, {});
  tidy(app, prune_notes);
  EXPECT_TRUE(pruned_notes.empty());
  app.state_or_null()->settings.with([](settings::Settings& live) { live.hosting_active = false; });
  tidy(app, prune_notes);
  // The one call comes from the second pass, and a retention of 0 days is handed on as it is.
  EXPECT_EQ(pruned_notes, std::vector<std::uint32_t>{0});
}

TEST_F(Tidy, BeforeTheStateExistsItDoesNothing) {
  tidy(app, prune_notes);
  EXPECT_TRUE(pruned_notes.empty());
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace pelimo::app
