/*
 * Tests calendar dates, the fake clock and the search for the local time zone's name. Dates are
 * checked at fixed moments and by converting day numbers there and back. The zone tests lay out
 * their own link and file in a temporary directory and pass the paths in, so the machine's
 * settings don't matter. The last test goes through the real environment and puts TZ back
 * afterwards.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/clock.h"

namespace pelimo {
namespace {

TEST(Clock, LocalDateFollowsOffset) {
  // 2023-11-14T22:13:20Z
  FakeClock utc(1'700'000'000'000, 0);
  EXPECT_EQ(utc.local_date(), "2023-11-14");
  // Two hours ahead, 22:13:20 becomes 00:13:20 on the next day.
  FakeClock berlin(1'700'000'000'000, 2 * 3600);
  EXPECT_EQ(berlin.local_date(), "2023-11-15");
  // One millisecond before the epoch belongs to the previous day, so the division must round down
  // and not towards zero.
  FakeClock before_epoch(-1, 0);
  EXPECT_EQ(before_epoch.local_date(), "1969-12-31");
}

TEST(Clock, CivilRoundTrip) {
  // Day 0 is 1970-01-01. The others include -1, the last day of 1969; 11016, which is 2000-02-29;
  // and 2932896, which is 9999-12-31.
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
  // The steady clock has an arbitrary start, so its difference is compared and not its value.
  EXPECT_EQ(c.steady_now() - s0, std::chrono::milliseconds(250));
}

// Each case lays out a TZ value, an /etc/localtime link and an /etc/timezone
// line (any of them may be missing) and names the zone the desktop would use.
struct ZoneCase {
  const char* name;
  std::optional<std::string> tz;
  std::optional<std::string> link;      // where "localtime" points
  std::optional<std::string> timezone;  // the content of "timezone"
  // nullopt when no source gives a usable name.
  std::optional<std::string> zone;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class ZoneName : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneName, ReadsTzThenTheLocaltimeLinkThenTheTimezoneFile) {
  const auto& c = GetParam();
  testing::TempDir dir;
  ZoneSources sources{c.tz, dir / "localtime", dir / "timezone"};
  // The target doesn't have to exist: the name comes from the link's text, and the relative link
  // in one case leads nowhere from this directory.
  if (c.link) std::filesystem::create_symlink(*c.link, sources.localtime);
  if (c.timezone) std::ofstream(sources.timezone) << *c.timezone;
  EXPECT_EQ(read_zone_name(sources), c.zone);
}

// A leading ":" and the path up to "zoneinfo/" are dropped, as is "posix/" after it. A TZ that is
// empty or holds a rule instead of a name passes on to the next source, and so does a link outside
// zoneinfo. Of the timezone file just the first line counts, trimmed, and a path with ".." is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Clock, ZoneName,
    ::testing::Values(
        ZoneCase{"TzFirst", "Europe/Paris", "/usr/share/zoneinfo/Asia/Tokyo", "Europe/Oslo\n", "Europe/Paris"},
        ZoneCase{"TzWithColon", ":America/Argentina/Buenos_Aires", std::nullopt, std::nullopt,
                 "America/Argentina/Buenos_Aires"},
        ZoneCase{"TzAsZoneinfoPath", ":/usr/share/zoneinfo/Etc/GMT+5", std::nullopt, std::nullopt, "Etc/GMT+5"},
        ZoneCase{"TzNotAZoneFallsThrough", "CET-1CEST,M3.5.0,M10.5.0/3", "../usr/share/zoneinfo/Asia/Tokyo",
                 std::nullopt, "Asia/Tokyo"},
        ZoneCase{"EmptyTzFallsThrough", "", "/usr/share/zoneinfo/posix/Asia/Tokyo", std::nullopt, "Asia/Tokyo"},
        ZoneCase{"LinkOutsideZoneinfo", std::nullopt, "/opt/zones/local", "Europe/Oslo\n", "Europe/Oslo"},
        ZoneCase{"TimezoneFileOnly", std::nullopt, std::nullopt, "Europe/Oslo  \nmore\n", "Europe/Oslo"},
        ZoneCase{"TimezoneFileGarbage", std::nullopt, std::nullopt, "../../etc/passwd\n", std::nullopt},
        ZoneCase{"NothingReadable", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Clock, TheSystemClockReadsTzFromTheEnvironment) {
  const char* old = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", ":Pacific/Auckland", 1);
  // EXPECT and not ASSERT, so a failure still reaches the lines that restore TZ for later tests.
  EXPECT_EQ(SystemClock::instance().zone_name(), "Pacific/Auckland");
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
}

}  // namespace
}  // namespace pelimo
