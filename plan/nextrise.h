// When the moon next rises and sets at a station, for "Now" while it is down.
#pragma once

#include <optional>

#include "plan/ephemeris.h"

namespace lunecho::plan {

struct NextRiseSet {
  std::optional<double> rise;  // the first rise after the moment, within the search
  std::optional<double> set;   // the first set after that rise
};

// Searched for 40 days (the moon stays down at most about 15 days at a pole), to the second.
NextRiseSet NextRiseAndSet(const Observer& observer, double from, double horizonDeg);

}  // namespace lunecho::plan
