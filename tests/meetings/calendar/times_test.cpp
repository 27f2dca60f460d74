#include "meetings/calendar/times.h"

#include <gtest/gtest.h>

namespace pelimo::calendar {
namespace {

TEST(CalendarTimes, WritesUtcInTheTwoFormsRoundingTowardsThePast) {
  EXPECT_EQ(ics_utc(1714555800000), "20240501T093000Z");
  EXPECT_EQ(ics_utc(1714555800999), "20240501T093000Z");
  EXPECT_EQ(ics_utc(-1), "19691231T235959Z");
  EXPECT_EQ(ics_utc(0), "19700101T000000Z");
  EXPECT_EQ(iso(1714555800500), "2024-05-01T09:30:00Z");
  EXPECT_EQ(iso(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(ics_utc(INT64_MAX), "");
  EXPECT_EQ(iso(INT64_MIN), "");
}

TEST(CalendarTimes, ReadsTheProvidersForms) {
  EXPECT_EQ(ics_date_time("20240501T093000Z"), 1714555800000);
  EXPECT_EQ(ics_date_time("20240501T093000ZZ"), 1714555800000);
  EXPECT_EQ(ics_date_time("20240501T093000"), 1714555800000);
  EXPECT_EQ(ics_date_time("20240501"), std::nullopt);
  EXPECT_EQ(ics_date_time("20240230T093000Z"), std::nullopt);
  EXPECT_EQ(ics_date_time("20240501T253000Z"), std::nullopt);
  EXPECT_EQ(ics_date_time("2024050xT093000Z"), std::nullopt);

  EXPECT_EQ(rfc3339("2024-05-01T11:30:00+02:00"), 1714555800000);
  EXPECT_EQ(rfc3339("2024-05-01T09:30:00Z"), 1714555800000);
  EXPECT_EQ(rfc3339("2024-05-01T04:30:00.250-05:00"), 1714555800250);
  EXPECT_EQ(rfc3339("2024-05-01T09:30:00"), std::nullopt);
  EXPECT_EQ(rfc3339("2024-05-01"), std::nullopt);
  EXPECT_EQ(rfc3339("2024-05-01T09:30:00+2:00"), std::nullopt);

  EXPECT_EQ(graph_date_time("2024-05-01T09:30:00.0000000"), 1714555800000);
  EXPECT_EQ(graph_date_time("2024-05-01T09:30:00"), 1714555800000);
  EXPECT_EQ(graph_date_time("2024-05-01T09:30:00Z"), std::nullopt);
  EXPECT_EQ(graph_date_time("2024-05-01"), std::nullopt);
}

}  // namespace
}  // namespace pelimo::calendar
