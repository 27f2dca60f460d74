#include <gtest/gtest.h>

#include "util/clock.h"

namespace pelimo {
namespace {

TEST(Clock, LocalDateFollowsOffset) {
  // 2023-11-14T22:13:20Z
  FakeClock utc(1'700'000'000'000, 0);
  EXPECT_EQ(utc.local_date(), "2023-11-14");
  FakeClock berlin(1'700'000'000'000, 2 * 3600);
  EXPECT_EQ(berlin.local_date(), "2023-11-15");
  FakeClock before_epoch(-1, 0);
  EXPECT_EQ(before_epoch.local_date(), "1969-12-31");
}

TEST(Clock, CivilRoundTrip) {
  for (std::int64_t d : {-719468LL, -1LL, 0LL, 59LL, 11016LL, 19675LL, 2932896LL}) {
    auto c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
  auto leap = civil_from_days(days_from_civil(2024, 2, 29));
  EXPECT_EQ(leap.month, 2u);
  EXPECT_EQ(leap.day, 29u);
}

TEST(Clock, FakeAdvancesBothClocks) {
  FakeClock c(1000);
  auto s0 = c.steady_now();
  c.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(c.unix_ms(), 1250);
  EXPECT_EQ(c.steady_now() - s0, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace pelimo
