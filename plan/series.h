// --step's time series: the moon at both stations every few minutes, for the operator's own plots
// and a rotator log, in the JSON or as CSV. Rows are made as they are written: a series of years
// at one minute would not fit in memory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plan/dxlink.h"
#include "plan/echo.h"
#include "plan/sky.h"

namespace lunecho::plan {

struct SeriesRow {
  LinkView link;
  double skyK = 0;  // behind the moon, for the first data set
};

// From `from` over `days` days, every stepMinutes.
struct SeriesPlan {
  Observer own{GroundPosition{}};
  std::optional<Observer> dx;
  double from = 0;
  int days = 0;
  int stepMinutes = 0;
  EchoSet first;
  const SkyMap* sky = nullptr;
};

// Text written somewhere as it comes: 0, or the errno of the write that failed.
using TextSink = std::function<int(std::string_view)>;

// Each row in turn; stops at the first nonzero `row` returns, and returns it.
int ForEachSeriesRow(const SeriesPlan& series, const std::function<int(const SeriesRow&)>& row);

// Writes text to sink in pieces of some tens of kilobytes.
class ChunkedSink {
 public:
  explicit ChunkedSink(const TextSink& sink) : sink_(sink) {}
  int Add(std::string_view text);
  int Flush();

 private:
  const TextSink& sink_;
  std::string chunk_;
};

// The rows as CSV with a header line; the DX's columns with a DX station. An azimuth that is not
// defined (at a pole) is an empty field.
int WriteSeriesCsv(const SeriesPlan& series, bool ownAzimuth, bool dxAzimuth, const TextSink& sink);

}  // namespace lunecho::plan
