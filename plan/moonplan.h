// The moon's days at a station: rise, highest point and set, the hours it is up and, with a second
// station, the window in which both see it. "Up" is the centre at or above 0 degrees of
// topocentric elevation, without refraction.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "plan/ephemeris.h"

namespace lunecho::plan {

struct MoonDay {
  double dayStart = 0;         // 00:00 UTC
  std::optional<double> rise;  // the first rise of the day, if it has one
  std::optional<double> set;   // the first set of the day
  double highest = 0;          // the culmination; on a day without one, the higher end of it
  double maxElevationDeg = 0;
  double distanceKm = 0;  // at the highest point
  double hoursUp = 0;     // of this day's 24 hours
  // With a second station: the first window that opens this day (it may close the next day). A
  // window that has not closed within two days of the plan's end has no end and no length.
  bool hasWindow = false;
  double windowStart = 0;
  std::optional<double> windowEnd;
  std::optional<double> windowHours;
  double windowNearestKm = 0;  // the station's least distance to the moon within the window
  double windowNearestUtc = 0;
  bool best = false;
};

// The best days are ranked at the highest point of a day on which the moon is up, or with a
// second station at the nearest moon within the window.
// How strong the echo is from the moon at a moment and distance (dB; more is better).
using EchoStrength = std::function<double(double utc, double distanceKm)>;

// The days from the one holding `from` on, `days` of them. The best three (fewer for a shorter
// plan) are those with the strongest echo by `strength` (without one, the nearest moon).
std::vector<MoonDay> PlanDays(const GroundPosition& station, const GroundPosition* dx, double from,
                              int days, const EchoStrength& strength = {});

}  // namespace lunecho::plan
