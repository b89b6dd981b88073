// The figures of a contact that the plan sets beside the moon's: the DX end, the echo's drift and
// spread, the polarisation, the sun and the sky, now and on each day.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/dxlink.h"
#include "plan/echo.h"
#include "plan/moonplan.h"
#include "plan/nextrise.h"
#include "plan/sky.h"

namespace lunecho::plan {

struct QsoNow {
  LinkView link;
  double rangeAccelerationKmS2 = 0;
  double rotationRadS = 0;  // the moon's apparent rotation across the line of sight
  double sunAngleDeg = 0;
  GalacticPlace galactic;
  std::optional<double> sky408K;  // from --sky's map
  bool up = true;
  NextRiseSet next;  // while the moon is down
};

// A DX window's start, middle or end.
struct WindowMoment {
  const char* name;
  LinkView link;
};

struct QsoDay {
  double at = 0;  // the moment of the day's figures: the point its S/N is taken at
  double sunAngleDeg = 0;
  std::optional<double> sky408K;
  std::vector<WindowMoment> window;
};

struct QsoFigures {
  QsoNow now;
  std::vector<QsoDay> days;  // one for each of the plan's days
  bool skyMap = false;       // whether the sky comes from a map
};

QsoFigures MakeQso(const Observer& own, const Observer* dx, double from,
                   const std::vector<MoonDay>& days, const SkyMap* sky, double horizonDeg);

// The sky behind the moon for a data set (K): the map's brightness at 408 MHz scaled to the data
// set's frequency, or else the data set's Sky temperature field.
double SkyK(const EchoSet& set, const std::optional<double>& sky408K);
// The echo S/N of a data set at that distance with that sky, by the calculator's budget.
double EchoSnWithSkyDb(const EchoSet& set, double distanceKm, const std::optional<double>& sky408K);

}  // namespace lunecho::plan
