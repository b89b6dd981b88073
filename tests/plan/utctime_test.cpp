// Moments of UTC as --from gives them and as the plan writes them.
#include "plan/utctime.h"

#include <gtest/gtest.h>

namespace {

using lunecho::plan::ParseUtc;

// Each text is paired with the seconds since 1970 it must give: date and clock joined by T, t or a
// space, with or without separators, with an offset or none. A text without an offset counts as
// UTC, and a bare date as its midnight.
TEST(PlanTime, IsoTextsTaken) {
  struct Case {
    const char* text;
    double seconds;
  };
  constexpr double k20270114 = 1799884800;  // 2027-01-14T00:00:00Z
  // An offset is subtracted to reach UTC: 15:30-04:30 is 15:30 plus 4:30, so 20:00, or 72000 s
  // after midnight.
  const Case cases[] = {
      {"2027-01-14T20:00Z", k20270114 + 72000},
      {"2027-01-14T20:00:00Z", k20270114 + 72000},
      {"2027-01-14T20:00:30.5Z", k20270114 + 72030.5},
      {"2027-01-14 20:00", k20270114 + 72000},
      {"2027-01-14t20:00z", k20270114 + 72000},
      {"2027-01-14", k20270114},
      {"20270114T2000Z", k20270114 + 72000},
      {"20270114T200030Z", k20270114 + 72030},
      {"2027-01-14T21:00+01:00", k20270114 + 72000},
      {"2027-01-14T15:30-04:30", k20270114 + 72000},
      {"2027-01-14T20:00+00", k20270114 + 72000},
      {"1970-01-01T00:00Z", 0},
      {"1900-01-01", -2208988800},
      {"2099-12-31T23:59:59Z", 4102444799},
      {"2028-02-29T12:00Z", 1835438400},
  };
  for (const Case& c : cases) {
    const std::optional<double> t = ParseUtc(c.text);
    // Ends the test on a refused text, since the next line dereferences the optional.
    ASSERT_TRUE(t) << c.text;
    EXPECT_DOUBLE_EQ(*t, c.seconds) << c.text;
  }
}

TEST(PlanTime, RefusedTexts) {
  // Near misses of the accepted forms: fields out of range, days the month lacks (29 February in
  // 2027), years outside 1900 to 2099, and dates and clocks that mix the two separator styles.
  for (const char* text : {"",
                           "2027",
                           "2027-01",
                           "2027-1-14",
                           "2027-13-01",
                           "2027-00-10",
                           "2027-02-29",
                           "2027-04-31",
                           "2027-01-14T24:00Z",
                           "2027-01-14T20:60Z",
                           "2027-01-14T20:00:60Z",
                           "2027-01-14T20Z",
                           "2027-01-14T20:00ZZ",
                           "2027-01-14T20:00+15:00",
                           "2027-01-14T20:00 Z",
                           "1899-12-31",
                           "2100-01-01",
                           "2027-01-14T20:00:00.Z",
                           "2027/01/14",
                           "tomorrow",
                           "2027-01-14T2000Z",
                           "20270114T20:00Z",
                           "2027-01-14X20:00"})
    EXPECT_FALSE(ParseUtc(text)) << '"' << text << '"';
}

TEST(PlanTime, WrittenAsIsoUtc) {
  EXPECT_EQ(lunecho::plan::IsoUtc(1799956800), "2027-01-14T20:00:00Z");
  // Rounds to the nearest second, so 0.6 s past gives :01.
  EXPECT_EQ(lunecho::plan::IsoUtc(1799956800.6), "2027-01-14T20:00:01Z");
  EXPECT_EQ(lunecho::plan::IsoUtc(-2208988800), "1900-01-01T00:00:00Z");
  EXPECT_EQ(lunecho::plan::IsoUtc(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(lunecho::plan::IsoDate(1835438400), "2028-02-29");
  EXPECT_EQ(lunecho::plan::DayStart(1799956800), 1799884800);
  // Rounds down, not toward zero: one second before 1970 belongs to the day starting at -86400.
  EXPECT_EQ(lunecho::plan::DayStart(-1), -86400);
  // 209.6 minutes after the day's start round to 210, which is 03:30.
  EXPECT_EQ(lunecho::plan::ClockMinutes(1799884800 + 3 * 3600 + 29.6 * 60, 1799884800), "03:30");
  // Rounding 23:59:40 would reach 24:00; the text stays within the day.
  EXPECT_EQ(lunecho::plan::ClockMinutes(1799884800 + 86400 - 20, 1799884800), "23:59");
  EXPECT_EQ(lunecho::plan::YearOf(4102444799), 2099);
}

}  // namespace
