// The receiver's UTC from GGA and RMC, and the station clock against it, around midnight and at
// the ends of months and years. The figures are worked out by hand from the times given.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "position/receivertime.h"

namespace {

using fixloc::CaptureClock;

constexpr std::int64_t kDay = 8'640'000;
// 2027-01-05T00:00:00Z in hundredths of a second.
constexpr std::int64_t kJan5 = 20823 * kDay;

std::int64_t At(int hours, int minutes, int seconds, int hundredths = 0) {
  return ((hours * 60 + minutes) * 60 + seconds) * 100LL + hundredths;
}

TEST(ReceiverTime, TheGgaTimeOnTheNearestDay) {
  struct Case {
    const char* what;
    const char* ggaTime;
    std::int64_t system;  // the system clock at the capture
    const char* rmcDate;
    const char* rmcTime;
    const char* utc;         // ISO 8601; nullptr: none
    const char* dateSource;  // "RMC" or "system"
    std::optional<double> offset;
  };
  const Case cases[] = {
      {"in the day", "120000.50", kJan5 + At(12, 0, 3, 20), "", "", "2027-01-05T12:00:00.50Z",
       "system", 2.40},
      {"behind", "120000.50", kJan5 + At(11, 59, 58, 20), "", "", "2027-01-05T12:00:00.50Z",
       "system", -2.60},
      // Read just after midnight: the sentence is of the day before, 0.6 s of which is lag.
      {"across midnight, the system past it", "235959.80", kJan5 + At(0, 0, 0, 40), "", "",
       "2027-01-04T23:59:59.80Z", "system", 0.30},
      // The system clock not yet at midnight, the receiver past it: the sentence is of the next
      // day, and the system 2.5 s behind.
      {"across midnight, the receiver past it", "000001.00", kJan5 - At(0, 0, 1, 80), "", "",
       "2027-01-05T00:00:01.00Z", "system", -3.10},
      // The RMC of the second before, on the last day of the year: the GGA behind it, past
      // midnight, is of the new year's first day.
      {"the RMC's date, over the year's end", "000000.00", kJan5 + At(0, 0, 0, 50), "311226",
       "235959.00", "2027-01-01T00:00:00.00Z", "RMC", 0.20},
      // A receiver that lost count of the GPS weeks: its date is 1024 weeks early, its second is
      // right, and the clock is compared by the second.
      {"an RMC date 1024 weeks early", "120000", kJan5 + At(12, 0, 1), "220507", "115959",
       "2007-05-22T12:00:00Z", "RMC", 0.70},
      {"an RMC date that is no date", "120000", kJan5 + At(12, 0, 1), "310227", "115959",
       "2027-01-05T12:00:00Z", "system", 0.70},
      {"seconds with three decimals", "120000.125", kJan5 + At(12, 0, 0, 50), "", "",
       "2027-01-05T12:00:00.125Z", "system", 0.08},
      {"a leap second", "235960.00", kJan5 + At(23, 59, 59, 99), "", "", "2027-01-05T23:59:60.00Z",
       "system", -0.31},
      {"no time in the GGA", "", kJan5, "", "", nullptr, nullptr, std::nullopt},
      {"hours from 24", "240000", kJan5, "", "", nullptr, nullptr, std::nullopt},
      {"minutes from 60", "126000", kJan5, "", "", nullptr, nullptr, std::nullopt},
      {"not digits", "12a000", kJan5, "", "", nullptr, nullptr, std::nullopt},
      {"no system time, no RMC", "120000", -1, "", "", nullptr, nullptr, std::nullopt},
      {"no system time, an RMC", "120000", -1, "050127", "115959", "2027-01-05T12:00:00Z", "RMC",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureClock clock{c.system, c.rmcDate, c.rmcTime};
    const std::optional<fixloc::ReceiverUtc> utc = fixloc::ReceiverTime(c.ggaTime, clock);
    ASSERT_EQ(utc.has_value(), c.utc != nullptr);
    if (utc) {
      EXPECT_EQ(fixloc::IsoUtc(*utc, c.ggaTime), c.utc);
      EXPECT_EQ(utc->dateFromRmc ? "RMC" : "system", std::string(c.dateSource));
    }
    const std::optional<double> offset = fixloc::ClockOffsetSeconds(c.ggaTime, clock);
    ASSERT_EQ(offset.has_value(), c.offset.has_value());
    if (offset) {
      EXPECT_NEAR(*offset, *c.offset, 1e-9);
    }
  }
}

TEST(ReceiverTime, TheNoteSaysAheadOrBehindBeyondASecond) {
  EXPECT_EQ(fixloc::ClockOffsetNote(2.4),
            "the system clock is 2.4 s ahead of the receiver's UTC; digital modes need it within "
            "a second");
  EXPECT_EQ(fixloc::ClockOffsetNote(-3.06),
            "the system clock is 3.1 s behind the receiver's UTC; digital modes need it within a "
            "second");
  EXPECT_EQ(fixloc::ClockOffsetNote(1.0), "");
  EXPECT_EQ(fixloc::ClockOffsetNote(-0.99), "");
}

TEST(ReceiverTime, DatesOfEveryMonthAndCentury) {
  std::int64_t days = 0;
  ASSERT_TRUE(fixloc::ParseDate("050127", days));
  EXPECT_EQ(days, 20823);
  ASSERT_TRUE(fixloc::ParseDate("010180", days));
  EXPECT_EQ(days, 3652);  // 1980-01-01
  ASSERT_TRUE(fixloc::ParseDate("290224", days));
  EXPECT_EQ(days, 19782);  // 2024-02-29
  for (const char* bad : {"300223", "320127", "001227", "051327", "05012", "05a127", ""})
    EXPECT_FALSE(fixloc::ParseDate(bad, days)) << bad;
}

}  // namespace
