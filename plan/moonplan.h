// The moon's days at a station: rise, highest point and set, the hours it is up and, with a second
// station, the window in which both see it. "Up" is the centre at or above the horizon given
// (0 degrees unless --min-el says otherwise) of topocentric elevation, without refraction, at
// both stations alike.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "plan/ephemeris.h"

namespace lunecho::plan {

enum class HighestKind {
  kCulmination,  // the moon's highest in the day is a culmination within it
  kDayEdge,      // it does not culminate that day: the highest is at 00:00 or at the day's end
};

struct MoonDay {
  double dayStart = 0;         // 00:00 UTC
  std::optional<double> rise;  // the first rise of the day, if it has one
  std::optional<double> set;   // the first set of the day
  double highest = 0;          // the moon's highest moment in the day
  HighestKind highestKind = HighestKind::kCulmination;
  double maxElevationDeg = 0;
  // The moon's distance at the point the best days are ranked by: the highest point, or with a
  // second station the nearest moon in the window's hours of this day (the highest point on a day
  // without a window).
  double distanceAt = 0;
  double distanceKm = 0;
  double hoursUp = 0;  // of this day's 24 hours
  // With a second station: the window that covers most of this day (a window that opened the day
  // before or closes days later included). Its start or end stays open when it lies beyond the
  // 30 days the plan looks before its first day and after its last.
  bool hasWindow = false;
  std::optional<double> windowStart;
  std::optional<double> windowEnd;
  std::optional<double> windowHours;  // of the whole window, when both ends are known
  double windowHoursInDay = 0;
  // The day's other windows, when it has more than one (start and end as above).
  struct OtherWindow {
    std::optional<double> start;
    std::optional<double> end;
    double hoursInDay = 0;
  };
  std::vector<OtherWindow> otherWindows;
  bool best = false;
};

// How strong the echo is from the moon at a moment and distance (dB; more is better).
using EchoStrength = std::function<double(double utc, double distanceKm)>;

// The days from the one holding `from` on, `days` of them, the moon up from minElevationDeg. The
// best three (fewer for a shorter plan) are those of the strongest echo by `strength` (without
// one, the nearest moon); each pass of the moon (without a second station) or each window (with
// one) is one candidate, taken at its highest point (a pass) or its strongest echo (a window) among
// the days that show it, and marked on that day.
std::vector<MoonDay> PlanDays(const GroundPosition& station, const GroundPosition* dx, double from,
                              int days, const EchoStrength& strength = {},
                              double minElevationDeg = 0);

}  // namespace lunecho::plan
