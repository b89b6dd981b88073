// The plan as text for a person or as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/echo.h"
#include "plan/ephemeris.h"
#include "plan/moonplan.h"
#include "plan/qso.h"
#include "plan/series.h"
#include "plan/sky.h"

namespace lunecho::plan {

struct PlanSite {
  GroundPosition position;
  std::string locator;
  std::string source;  // how the position was given: "--at", or the location file read
};

struct Plan {
  PlanSite station;
  std::optional<PlanSite> dx;
  double from = 0;
  MoonView now;
  double rangeRateKmS = 0;
  std::vector<EchoSet> sets;  // at least one
  std::vector<MoonDay> days;
  std::optional<double> needDb;
  QsoFigures qso;
  double horizonDeg = 0;             // --min-el: the horizon for rise, set, hours up and windows
  std::optional<SeriesPlan> series;  // with --step: made as it is written
  // The options as given (name without its dashes, value), echoed in the JSON.
  std::vector<std::pair<std::string, std::string>> options;
};

// What the plan takes beyond the moon's days: the sky map of --sky, the options to echo.
struct PlanExtras {
  const SkyMap* sky = nullptr;
  double horizonDeg = 0;
  std::optional<int> stepMinutes;
  std::vector<std::pair<std::string, std::string>> options;
};

// The moon now and the days ahead for the station, with the figures of every data set.
Plan MakePlan(const PlanSite& station, const std::optional<PlanSite>& dx, double from, int days,
              std::optional<double> needDb, const std::vector<EchoSet>& sets,
              const PlanExtras& extras = {});

std::string PlanText(const Plan& plan);
std::string PlanJson(const Plan& plan);
// The same written to sink as it is made (the --step series row by row): 0, or the sink's errno.
int WritePlanJson(const Plan& plan, const TextSink& sink);

// At a pole every direction is south (north): there is no azimuth to give.
bool AzimuthDefined(const GroundPosition& place);

}  // namespace lunecho::plan
