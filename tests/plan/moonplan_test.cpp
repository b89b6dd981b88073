// The plan's days without any reference ephemeris: the moon's path against ERFA's moon itself,
// the cases where the day figures went wrong (midnight, the poles, the date line, windows of
// several days, one pass ranked twice), and values worked by hand from spherical trigonometry.
#include "plan/moonplan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "plan/ephemeris.h"
#include "plan/utctime.h"

namespace {

using lunecho::plan::GroundPosition;
using lunecho::plan::HighestKind;
using lunecho::plan::MoonDay;
using lunecho::plan::Observer;

constexpr double kDeg = 180 / M_PI;

double Utc(const char* text) {
  const std::optional<double> t = lunecho::plan::ParseUtc(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(0);
}

double AngleBetweenDeg(const double a[3], const double b[3]) {
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                           a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::hypot(cross[0], cross[1], cross[2]), dot) * kDeg;
}

// The interpolated path the sweep uses stays on ERFA's moon: over a year, at moments that fall
// everywhere between its knots.
TEST(MoonPath, StaysOnTheMoon) {
  lunecho::plan::MoonPath path;
  const Observer berlin({52.52, 13.405, 34});
  double worstDeg = 0, worstKm = 0;
  for (double t = Utc("2027-01-01"); t < Utc("2028-01-01"); t += 7919) {
    const lunecho::plan::MoonPlace exact = lunecho::plan::MoonAt(t), near = path.At(t);
    worstDeg = std::max(worstDeg, AngleBetweenDeg(exact.xyzM, near.xyzM));
    worstKm = std::max(worstKm, std::fabs(berlin.DistanceKm(exact) - berlin.DistanceKm(near)));
    const double elevationOff =
        std::fabs(berlin.View(exact).elevationDeg - berlin.ElevationDeg(near));
    ASSERT_LT(elevationOff, 0.0005) << lunecho::plan::IsoUtc(t);
  }
  // Far below what the plan promises (0.01 degrees; 20 km).
  EXPECT_LT(worstDeg, 0.0002);
  EXPECT_LT(worstKm, 0.05);
  std::printf("largest difference from MoonAt: %.6f deg, %.4f km\n", worstDeg, worstKm);
}

const MoonDay* DayOf(const std::vector<MoonDay>& days, const char* date) {
  for (const MoonDay& day : days) {
    if (lunecho::plan::IsoDate(day.dayStart) == date)
      return &day;
  }
  ADD_FAILURE() << "no " << date;
  return nullptr;
}

// The cases in which the day figures went wrong, each checked against what the moon did.
TEST(PlanDays, MidnightPolesAndTheDateLine) {
  struct Case {
    const char* what;
    GroundPosition station;
    std::optional<GroundPosition> dx;
    const char* from;
    int days;
    const char* date;
    std::function<void(const MoonDay&, const std::vector<MoonDay>&)> check;
  };
  const Case cases[] = {
      {"a culmination at 23:56 is not the next day's too",
       {52.52, 13.405, 34},
       std::nullopt,
       "2026-09-27",
       3,
       "2026-09-28",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_EQ(day.highestKind, HighestKind::kDayEdge);
         EXPECT_NEAR(day.highest, Utc("2026-09-28T23:59:59Z"), 1);
         EXPECT_NEAR(day.maxElevationDeg, 53.77, 0.01);
         const MoonDay& before = *DayOf(days, "2026-09-27");
         EXPECT_EQ(before.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(before.highest, Utc("2026-09-27T23:56:29Z"), 5);
       }},
      {"a culmination in the day's last ten minutes, at the date line",
       {30, -179.9, 0},
       std::nullopt,
       "2028-04-23",
       3,
       "2028-04-24",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_EQ(day.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(day.highest, Utc("2028-04-24T23:59:24Z"), 5);
         const MoonDay& after = *DayOf(days, "2028-04-25");
         EXPECT_EQ(after.highestKind, HighestKind::kDayEdge);
       }},
      {"the day's own culmination, though 00:00 stands higher (the previous day's pass)",
       {0, -179.9, 0},
       std::nullopt,
       "2028-04-24",
       2,
       "2028-04-24",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_EQ(day.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(day.highest, Utc("2028-04-24T23:57:52Z"), 10);
         EXPECT_NEAR(day.maxElevationDeg, 71.089, 0.01);
         const MoonDay& after = *DayOf(days, "2028-04-25");
         EXPECT_EQ(after.highestKind, HighestKind::kDayEdge);  // no culmination on the 25th
         EXPECT_NEAR(after.maxElevationDeg, 71.082, 0.01);
       }},
      {"Berlin: two culminations late in the day, each its own day's and its own best mark",
       {52.52, 13.405, 34},
       std::nullopt,
       "2028-03-05",
       10,
       "2028-03-10",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_EQ(day.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(day.highest, Utc("2028-03-10T23:00:02Z"), 10);
         EXPECT_NEAR(day.maxElevationDeg, 37.224, 0.01);
         const MoonDay& next = *DayOf(days, "2028-03-11");
         EXPECT_EQ(next.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(next.highest, Utc("2028-03-11T23:52:03Z"), 10);
         EXPECT_NEAR(next.maxElevationDeg, 30.237, 0.01);
         EXPECT_EQ(DayOf(days, "2028-03-12")->highestKind, HighestKind::kDayEdge);
         EXPECT_TRUE(day.best);  // the 10th's pass is marked on the 10th
       }},
      {"78 S: a low culmination while up, not the higher moon at the day's end",
       {-78, 10, 0},
       std::nullopt,
       "2028-01-14",
       3,
       "2028-01-15",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_EQ(day.highestKind, HighestKind::kCulmination);
         EXPECT_NEAR(day.highest, Utc("2028-01-15T02:29:07Z"), 10);
         EXPECT_NEAR(day.maxElevationDeg, 4.139, 0.01);
         // The 14th culminates below the horizon: its highest while up is at its end.
         const MoonDay& before = *DayOf(days, "2028-01-14");
         EXPECT_EQ(before.highestKind, HighestKind::kDayEdge);
         EXPECT_NEAR(before.maxElevationDeg, 1.844, 0.01);
       }},
      {"89 N: up 4.7 hours and as high as +0.65 degrees, at the day's end",
       {89, 0, 0},
       std::nullopt,
       "2026-11-19",
       1,
       "2026-11-19",
       [](const MoonDay& day, const std::vector<MoonDay>&) {
         EXPECT_NEAR(day.maxElevationDeg, 0.65, 0.01);
         EXPECT_NEAR(day.hoursUp, 4.72, 0.01);
         EXPECT_EQ(day.highestKind, HighestKind::kDayEdge);
         ASSERT_TRUE(day.rise);
         EXPECT_NEAR(*day.rise, Utc("2026-11-19T19:16:41Z"), 5);
       }},
      {"a rise in the first hour of the day",
       {52.52, 13.405, 34},
       std::nullopt,
       "2027-01-28",
       3,
       "2027-01-29",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         ASSERT_TRUE(day.rise);
         EXPECT_NEAR(*day.rise, Utc("2027-01-29T00:17:00Z"), 60);
         EXPECT_FALSE(DayOf(days, "2027-01-28")->rise);  // it rose 22:57 the day before
       }},
      {"a window open at 00:00 is that day's, with its start the day before",
       {60, 25, 50},
       GroundPosition{-34.5, 139, 0},  // PF95
       "2026-12-31T01:00Z",
       1,
       "2026-12-31",
       [](const MoonDay& day, const std::vector<MoonDay>&) {
         ASSERT_TRUE(day.hasWindow);
         ASSERT_TRUE(day.windowStart && day.windowEnd && day.windowHours);
         EXPECT_NEAR(*day.windowStart, Utc("2026-12-30T23:23:57Z"), 5);
         EXPECT_NEAR(*day.windowEnd, Utc("2026-12-31T03:09:38Z"), 5);
         EXPECT_NEAR(day.windowHoursInDay, 3.16, 0.01);
         EXPECT_NEAR(*day.windowHours, 3.76, 0.01);
       }},
      {"a window of ten days shows on every day it covers, and is best once",
       {89, 0, 0},
       GroundPosition{78.2, 0, 0},
       "2026-11-19",
       14,
       "2026-11-25",
       [](const MoonDay&, const std::vector<MoonDay>& days) {
         int covered = 0, best = 0;
         for (const MoonDay& day : days) {
           if (!day.hasWindow || !day.windowStart ||
               std::fabs(*day.windowStart - Utc("2026-11-21T11:29:22Z")) > 5)
             continue;
           ++covered;
           best += day.best;
           ASSERT_TRUE(day.windowEnd);
           EXPECT_NEAR(*day.windowEnd, Utc("2026-11-30T15:12:31Z"), 5);
           EXPECT_NEAR(*day.windowHours, 219.72, 0.01);
         }
         EXPECT_EQ(covered, 10);
         EXPECT_EQ(best, 1);
         EXPECT_EQ(DayOf(days, "2026-11-25")->windowHoursInDay, 24);
       }},
      {"two windows in a day: the one of the day before shows beside the day's own",
       {60, 25, 50},
       GroundPosition{-34.5, 139, 0},  // PF95
       "2027-01-26",
       3,
       "2027-01-27",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         ASSERT_TRUE(day.windowStart && day.windowEnd);
         EXPECT_NEAR(*day.windowStart, Utc("2027-01-27T22:32:46Z"), 17);
         ASSERT_EQ(day.otherWindows.size(), 1u);
         const MoonDay::OtherWindow& other = day.otherWindows.front();
         ASSERT_TRUE(other.start && other.end);
         EXPECT_NEAR(*other.start, Utc("2027-01-26T20:58:10Z"), 17);
         EXPECT_NEAR(*other.end, Utc("2027-01-27T00:55:54Z"), 17);
         EXPECT_NEAR(other.hoursInDay, 0.93, 0.01);
         EXPECT_TRUE(DayOf(days, "2027-01-26")->otherWindows.empty());
       }},
      {"one pass across midnight is one candidate",
       {52.520833, 13.375, 0},
       std::nullopt,
       "2026-12-20",
       10,
       "2026-12-24",
       [](const MoonDay& day, const std::vector<MoonDay>& days) {
         EXPECT_FALSE(day.best && DayOf(days, "2026-12-25")->best);
         EXPECT_EQ(std::count_if(days.begin(), days.end(), [](auto& d) { return d.best; }), 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MoonDay> days =
        lunecho::plan::PlanDays(c.station, c.dx ? &*c.dx : nullptr, Utc(c.from), c.days);
    ASSERT_EQ(days.size(), static_cast<std::size_t>(c.days));
    if (const MoonDay* day = DayOf(days, c.date))
      c.check(*day, days);
  }
}

// A day's highest point is its culmination while the moon is up (the highest turn of every
// minute of the day), else the highest of every minute of it, at any station; its km is the
// moon's distance at the point the best days are ranked by.
TEST(PlanDays, TheDaysHighestAndItsDistance) {
  const GroundPosition stations[] = {
      {52.52, 13.405, 34}, {89, 0, 0}, {-78, 10, 0}, {30, -179.9, 0}, {-0.18, -78.47, 2850}};
  for (const GroundPosition& station : stations) {
    const Observer observer(station);
    const GroundPosition dx{station.latitudeDeg - 12, station.longitudeDeg + 40, 0};
    for (const GroundPosition* far : {static_cast<const GroundPosition*>(nullptr), &dx}) {
      for (const MoonDay& day : lunecho::plan::PlanDays(station, far, Utc("2026-11-18"), 8)) {
        SCOPED_TRACE(std::to_string(station.latitudeDeg) + " " +
                     lunecho::plan::IsoDate(day.dayStart));
        double highest = -90, highestTurnUp = -90;
        double before = observer.ViewAt(day.dayStart).elevationDeg;
        double now = observer.ViewAt(day.dayStart + 60).elevationDeg;
        highest = std::max(before, now);
        for (double t = day.dayStart + 120; t < day.dayStart + 86400 + 60; t += 60) {
          const double after = observer.ViewAt(t).elevationDeg;
          if (t < day.dayStart + 86400)
            highest = std::max(highest, after);
          if (now >= before && now >= after && now >= 0)
            highestTurnUp = std::max(highestTurnUp, now);
          before = now;
          now = after;
        }
        if (day.highestKind == HighestKind::kCulmination && day.maxElevationDeg >= 0) {
          EXPECT_GE(day.maxElevationDeg, highestTurnUp - 0.001);
          EXPECT_LE(observer.ViewAt(day.highest - 60).elevationDeg, day.maxElevationDeg);
          EXPECT_LE(observer.ViewAt(day.highest + 60).elevationDeg, day.maxElevationDeg);
        } else {
          EXPECT_EQ(highestTurnUp, -90);  // no culmination while up
          EXPECT_GE(day.maxElevationDeg, highest - 0.001);
        }
        EXPECT_NEAR(observer.ViewAt(day.highest).elevationDeg, day.maxElevationDeg, 0.001);
        EXPECT_GE(day.highest, day.dayStart);
        EXPECT_LT(day.highest, day.dayStart + 86400);
        EXPECT_NEAR(observer.ViewAt(day.distanceAt).distanceKm, day.distanceKm, 0.1);
        if (far && day.hasWindow) {
          EXPECT_GE(day.distanceAt, std::max(day.windowStart.value_or(-INFINITY), day.dayStart));
          EXPECT_LE(day.distanceAt,
                    std::min(day.windowEnd.value_or(INFINITY), day.dayStart + 86400));
        } else {
          EXPECT_EQ(day.distanceAt, day.highest);
        }
      }
    }
  }
}

// At the moment the moon's centre rises, its topocentric declination d at a station of geodetic
// latitude p gives the azimuth and the hour angle by hand: cos A = sin d / cos p, and
// cos H = -tan p tan d (east of the meridian: H negative). At the culmination the moon is due
// south (or north) at H = 0, at 90 - p + d degrees.
TEST(PlanDays, HandWorkedAzimuthAndHourAngle) {
  for (const GroundPosition station :
       {GroundPosition{52.52, 13.405, 34}, GroundPosition{-33.86, 151.21, 58}}) {
    const Observer observer(station);
    const double p = station.latitudeDeg / kDeg;
    int rises = 0, culminations = 0;
    for (const MoonDay& day : lunecho::plan::PlanDays(station, nullptr, Utc("2027-03-01"), 10)) {
      SCOPED_TRACE(lunecho::plan::IsoDate(day.dayStart));
      if (day.rise) {
        const lunecho::plan::MoonView view = observer.ViewAt(*day.rise);
        const double d = view.declinationDeg / kDeg;
        EXPECT_NEAR(view.elevationDeg, 0, 0.005);
        EXPECT_NEAR(view.azimuthDeg, std::acos(std::sin(d) / std::cos(p)) * kDeg, 0.01);
        EXPECT_NEAR(view.hourAngleDeg, -std::acos(-std::tan(p) * std::tan(d)) * kDeg, 0.01);
        ++rises;
      }
      if (day.highestKind == HighestKind::kCulmination) {
        // The meridian passage, near the culmination (the moon's own motion in declination moves
        // the highest point by minutes from it).
        double a = day.highest - 1800, b = day.highest + 1800;
        ASSERT_LT(observer.ViewAt(a).hourAngleDeg, 0);
        ASSERT_GT(observer.ViewAt(b).hourAngleDeg, 0);
        while (b - a > 1e-3)
          (observer.ViewAt((a + b) / 2).hourAngleDeg < 0 ? a : b) = (a + b) / 2;
        const lunecho::plan::MoonView view = observer.ViewAt(a);
        const bool south = station.latitudeDeg > view.declinationDeg;
        EXPECT_NEAR(std::fabs(view.azimuthDeg - 180), south ? 0 : 180, 0.001);
        EXPECT_NEAR(view.elevationDeg, 90 - std::fabs(station.latitudeDeg - view.declinationDeg),
                    0.001);
        // The highest point stands at most a little above the meridian's.
        EXPECT_GE(day.maxElevationDeg, view.elevationDeg);
        EXPECT_LT(day.maxElevationDeg, view.elevationDeg + 0.05);
        ++culminations;
      }
    }
    EXPECT_GE(rises, 8);
    EXPECT_GE(culminations, 8);
  }
}

// A DX at the station's own place shares every pass: each window is the pass, from rise to set.
// One at its antipode never sees the moon with it (each sees it lower than the other's nadir by
// the parallax): no window ever. A horizon above 0 shortens both alike.
TEST(PlanDays, HandWorkedWindows) {
  const GroundPosition berlin{52.52, 13.405, 0};
  const GroundPosition antipode{-52.52, 13.405 - 180, 0};
  const Observer observer(berlin);
  for (const double horizon : {0.0, 10.0}) {
    SCOPED_TRACE(horizon);
    const std::vector<MoonDay> alone =
        lunecho::plan::PlanDays(berlin, nullptr, Utc("2027-03-01"), 12, {}, horizon);
    const std::vector<MoonDay> twin =
        lunecho::plan::PlanDays(berlin, &berlin, Utc("2027-03-01"), 12, {}, horizon);
    int windows = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) {
      SCOPED_TRACE(lunecho::plan::IsoDate(twin[i].dayStart));
      EXPECT_EQ(alone[i].rise, twin[i].rise);
      if (!alone[i].rise)
        continue;
      ASSERT_TRUE(twin[i].hasWindow);
      ASSERT_TRUE(twin[i].windowStart);
      EXPECT_NEAR(observer.ViewAt(*twin[i].windowStart).elevationDeg, horizon, 0.005);
      if (*twin[i].windowStart == *alone[i].rise) {
        ++windows;
        EXPECT_TRUE(twin[i].windowEnd);
        EXPECT_NEAR(observer.ViewAt(*twin[i].windowEnd).elevationDeg, horizon, 0.005);
      }
    }
    EXPECT_GE(windows, 5);
    for (const MoonDay& day :
         lunecho::plan::PlanDays(berlin, &antipode, Utc("2027-03-01"), 30, {}, horizon))
      EXPECT_FALSE(day.hasWindow) << lunecho::plan::IsoDate(day.dayStart);
    // Up less with trees in the way.
    if (horizon > 0) {
      const std::vector<MoonDay> open =
          lunecho::plan::PlanDays(berlin, nullptr, Utc("2027-03-01"), 12);
      for (std::size_t i = 0; i < open.size(); ++i)
        EXPECT_LT(alone[i].hoursUp, open[i].hoursUp - 0.5);
    }
  }
}

}  // namespace
