// The "model-progress" events: at most one per 200 ms from the start, and
// always one when the download reaches its total.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "local/progress.h"

namespace pelimo::local {
namespace {

using namespace std::chrono_literals;

class ProgressReports : public ::testing::Test {
 protected:
  void SetUp() override { shell.add_window("main"); }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& e : shell.events_named("model-progress")) {
      EXPECT_EQ(e.window, "main");
      out.push_back(json::compact(e.payload));
    }
    return out;
  }
  testing::FakeShell shell;
  FakeClock clock;
};

TEST_F(ProgressReports, SendsAtMostOneEventPer200Milliseconds) {
  ProgressReporter reporter(shell, clock, "base");
  reporter.report(10, 1000);  // at the start: too early
  clock.advance(199ms);
  reporter.report(20, 1000);  // still too early
  clock.advance(1ms);
  reporter.report(30, 1000);  // 200 ms after the start
  clock.advance(150ms);
  reporter.report(40, 1000);  // 150 ms after the last event
  clock.advance(50ms);
  reporter.report(50, 1000);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"done":30,"id":"base","total":1000})",
                                              R"({"done":50,"id":"base","total":1000})"}));
}

TEST_F(ProgressReports, TheReportThatReachesTheTotalAlwaysSends) {
  ProgressReporter reporter(shell, clock, "small");
  reporter.report(1000, 1000);
  reporter.report(1000, 1000);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"done":1000,"id":"small","total":1000})",
                                              R"({"done":1000,"id":"small","total":1000})"}));
}

}  // namespace
}  // namespace pelimo::local
