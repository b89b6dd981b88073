// --step's time series: the moon at both stations every few minutes, for the operator's own plots
// and a rotator log, in the JSON or as CSV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/dxlink.h"
#include "plan/echo.h"
#include "plan/sky.h"

namespace lunecho::plan {

struct SeriesRow {
  LinkView link;
  double skyK = 0;  // behind the moon, for the first data set
};

// From `from` over `days` days, every stepMinutes.
std::vector<SeriesRow> MakeSeries(const Observer& own, const Observer* dx, double from, int days,
                                  int stepMinutes, const EchoSet& first, const SkyMap* sky);

// The rows as CSV with a header line; the DX's columns with a DX station. An azimuth that is not
// defined (at a pole) is an empty field.
std::string SeriesCsv(const std::vector<SeriesRow>& rows, const EchoSet& first, bool dx,
                      bool ownAzimuth, bool dxAzimuth);

}  // namespace lunecho::plan
