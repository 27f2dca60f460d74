/*
 * Checks how usage figures are reported to the service and which days are still owed after a
 * failure. Each test runs report_stats on a real state with two recorded days, then looks at the
 * requests sent, the reported flag, the set of unsent days and the file on disk. The first report
 * is full, and later ones carry just the days that changed. A scripted failure covers one request,
 * and the next one succeeds without further set-up.
 */
#include "cloud/rest/stats.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/core/state.h"
#include "cloud/rest/request.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

class ReportStats : public testing::KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    // The folder carries the test's name, so tests don't find each other's usage.json, and it is
    // emptied first in case an earlier run left something behind.
    folder = std::filesystem::temp_directory_path() /
             ("pelimo-stats-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    client = std::make_shared<FakeHttpClient>();
    // The days start with 3 and 4 words, which the sums in the last test build on.
    settings::Usage usage;
    (void)usage.record("2025-03-06", "other", 3, 1.5, 9, false);
    (void)usage.record("2025-03-07", "search", 4, 2.0, 23, true);
    state = std::make_unique<app::AppState>(settings::Store(folder), settings::Settings{}, usage,
                                            settings::History{}, client);
    keychain->seed("Pelimo", "session", "tok");
    keychain->seed("Pelimo", "device", "dev1");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    KeychainTest::TearDown();
  }
  // Returns a copy, so a value taken before a report can be compared with the one after it.
  settings::Usage usage() { return state->usage.get(); }

  std::filesystem::path folder;
  std::shared_ptr<FakeHttpClient> client;
  std::unique_ptr<app::AppState> state;
};

TEST_F(ReportStats, SignedOutSendsNothingAndTouchesNothing) {
  keychain->seed("Pelimo", "session", "");
  const auto before = usage();
  run(report_stats(*state));
  EXPECT_TRUE(client->sent().empty());
  EXPECT_EQ(usage(), before);
}

TEST_F(ReportStats, AFailedFullReportGivesItsDaysBackAndTheNextIsFullAgain) {
  client->answer(500, R"({"error":"down"})");
  run(report_stats(*state));
  ASSERT_EQ(client->sent().size(), 1u);
  EXPECT_FALSE(usage().reported);
  // Both days are owed again and the flag stays false, so the next report is full once more.
  // Nothing has been written to disk, as the file appears after the report that succeeds.
  EXPECT_EQ(usage().unsent, (std::set<std::string>{"2025-03-06", "2025-03-07"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "usage.json"));

  run(report_stats(*state));
  ASSERT_EQ(client->sent().size(), 2u);
  const auto body = *json::parse(*client->sent()[1].body);
  EXPECT_EQ(body["full"], true);
  EXPECT_EQ(body["days"].size(), 2u);
  EXPECT_TRUE(usage().reported);
  EXPECT_TRUE(usage().unsent.empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "usage.json"));
}

TEST_F(ReportStats, AFailedLaterReportResendsItsDaysWithTheirNewFigures) {
  run(report_stats(*state));  // the first, full report gets through
  state->usage.with([](settings::Usage& u) { (void)u.record("2025-03-07", "other", 10, 1, 12, false); });
  client->fail("Connection refused");
  run(report_stats(*state));
  // Just the day that changed is owed. The flag keeps its true from the first report, so the retry
  // is not a full one.
  EXPECT_EQ(usage().unsent, std::set<std::string>{"2025-03-07"});
  EXPECT_TRUE(usage().reported);

  state->usage.with([](settings::Usage& u) { (void)u.record("2025-03-07", "other", 5, 1, 12, false); });
  run(report_stats(*state));
  ASSERT_EQ(client->sent().size(), 3u);
  const auto body = *json::parse(*client->sent()[2].body);
  EXPECT_EQ(body["full"], false);
  EXPECT_EQ(body["days"].size(), 1u);
  // Days are sent with their current sums and not as differences: 4 + 10 + 5 = 19. The totals
  // cover the day that isn't resent too, so 3 + 19 = 22.
  EXPECT_EQ(body["days"]["2025-03-07"]["words"], 19);
  EXPECT_EQ(body["totals"]["words"], 22);

  // With no day owed no request goes out, and the count stays at three.
  run(report_stats(*state));  // nothing changed since
  EXPECT_EQ(client->sent().size(), 3u);
}

}  // namespace
}  // namespace pelimo::cloud
