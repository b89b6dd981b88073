#include "plan/moonplan.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

constexpr double kDayS = 86400;
// The moon's elevation changes by at most a quarter of a degree a minute, so a ten-minute grid
// misses only a moon that grazes the horizon between two samples; events are then found to the
// second.
constexpr double kStepS = 600;
constexpr double kToleranceS = 1;

struct Interval {
  double start;
  std::optional<double> end;  // none while still open at the grid's end
};

// The moment in (a, b] where f changes from its sign at a, f(a) and f(b) being of different sign.
double Crossing(const std::function<double(double)>& f, double a, double b) {
  const bool upAtA = f(a) >= 0;
  while (b - a > kToleranceS) {
    const double middle = (a + b) / 2;
    if ((f(middle) >= 0) == upAtA)
      a = middle;
    else
      b = middle;
  }
  return b;
}

// Where f is greatest in [a, b] (golden section; f has one maximum there).
double Maximum(const std::function<double(double)>& f, double a, double b) {
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double c = b - ratio * (b - a), d = a + ratio * (b - a);
  double fc = f(c), fd = f(d);
  while (b - a > kToleranceS) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - ratio * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + ratio * (b - a);
      fd = f(d);
    }
  }
  const double middle = (a + b) / 2;
  return std::max({std::pair(f(a), a), std::pair(f(middle), middle), std::pair(f(b), b)}).second;
}

struct Grid {
  double first = 0;
  std::vector<double> times;
  std::vector<MoonPlace> moon;
};

// The intervals in which f >= 0, found from its values on the grid.
std::vector<Interval> UpIntervals(const Grid& grid, const std::vector<double>& values,
                                  const std::function<double(double)>& f) {
  std::vector<Interval> intervals;
  bool up = values.front() >= 0;
  if (up)
    intervals.push_back({grid.times.front(), std::nullopt});
  for (std::size_t k = 1; k < values.size(); ++k) {
    const bool nowUp = values[k] >= 0;
    if (nowUp == up)
      continue;
    const double at = Crossing(f, grid.times[k - 1], grid.times[k]);
    if (nowUp)
      intervals.push_back({at, std::nullopt});
    else
      intervals.back().end = at;
    up = nowUp;
  }
  return intervals;
}

std::vector<Interval> Common(const std::vector<Interval>& a, const std::vector<Interval>& b) {
  std::vector<Interval> common;
  constexpr double kOpen = INFINITY;
  for (const Interval& x : a) {
    for (const Interval& y : b) {
      const double start = std::max(x.start, y.start);
      const double end = std::min(x.end.value_or(kOpen), y.end.value_or(kOpen));
      if (start < end)
        common.push_back({start, end == kOpen ? std::nullopt : std::optional<double>(end)});
    }
  }
  std::sort(common.begin(), common.end(),
            [](const Interval& l, const Interval& r) { return l.start < r.start; });
  return common;
}

double HoursWithin(const std::vector<Interval>& intervals, double from, double to) {
  double seconds = 0;
  for (const Interval& interval : intervals) {
    const double start = std::max(interval.start, from);
    const double end = std::min(interval.end.value_or(to), to);
    if (start < end)
      seconds += end - start;
  }
  return seconds / 3600;
}

void MarkBest(std::vector<MoonDay>& days, bool byWindow, const EchoStrength& strength) {
  std::vector<MoonDay*> candidates;
  for (MoonDay& day : days) {
    if (byWindow ? day.hasWindow : day.maxElevationDeg >= 0)
      candidates.push_back(&day);
  }
  // Each candidate's echo once: a strength may look at the sky, which is not cheap.
  std::vector<std::pair<double, MoonDay*>> ranked;
  for (MoonDay* day : candidates) {
    const double km = byWindow ? day->windowNearestKm : day->distanceKm;
    ranked.emplace_back(
        strength ? strength(byWindow ? day->windowNearestUtc : day->highest, km) : -km, day);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& l, const auto& r) { return l.first > r.first; });
  for (std::size_t i = 0; i < ranked.size(); ++i)
    candidates[i] = ranked[i].second;
  for (std::size_t i = 0; i < candidates.size() && i < 3; ++i)
    candidates[i]->best = true;
}

}  // namespace

std::vector<MoonDay> PlanDays(const GroundPosition& station, const GroundPosition* dx, double from,
                              int days, const EchoStrength& strength) {
  const Observer home(station);
  const std::optional<Observer> far = dx ? std::optional<Observer>(Observer(*dx)) : std::nullopt;
  const auto elevation = [&home](double t) { return home.ViewAt(t).elevationDeg; };
  const auto farElevation = [&far](double t) { return far->ViewAt(t).elevationDeg; };
  const auto distance = [&home](double t) { return home.DistanceKm(MoonAt(t)); };

  // From a day before the first (an interval already open then began the day before) to two days
  // after the last (a window may close the next day).
  const double firstDay = DayStart(from);
  Grid grid;
  grid.first = firstDay - kDayS;
  const auto samples = static_cast<std::size_t>((days + 3) * kDayS / kStepS) + 1;
  std::vector<double> homeElevation(samples), farElevationValues(far ? samples : 0);
  grid.times.resize(samples);
  grid.moon.resize(samples);
  for (std::size_t k = 0; k < samples; ++k) {
    const double t = grid.first + static_cast<double>(k) * kStepS;
    grid.times[k] = t;
    grid.moon[k] = MoonAt(t);
    homeElevation[k] = home.View(grid.moon[k]).elevationDeg;
    if (far)
      farElevationValues[k] = far->View(grid.moon[k]).elevationDeg;
  }
  const std::vector<Interval> homeUp = UpIntervals(grid, homeElevation, elevation);
  std::vector<Interval> windows;
  if (far)
    windows = Common(homeUp, UpIntervals(grid, farElevationValues, farElevation));

  std::vector<MoonDay> plan;
  for (int d = 0; d < days; ++d) {
    MoonDay day;
    day.dayStart = firstDay + d * kDayS;
    const double dayEnd = day.dayStart + kDayS;
    for (std::size_t i = 0; i < homeUp.size(); ++i) {
      const Interval& interval = homeUp[i];
      if (!day.rise && interval.start >= day.dayStart && interval.start < dayEnd &&
          interval.start > grid.first)
        day.rise = interval.start;
      if (!day.set && interval.end && *interval.end >= day.dayStart && *interval.end < dayEnd)
        day.set = *interval.end;
    }
    day.hoursUp = HoursWithin(homeUp, day.dayStart, dayEnd);

    // The culmination, if the day holds one (the highest where several do), else the higher end
    // of the day; then the exact top within a step either side of that sample.
    const auto firstSample = static_cast<std::size_t>((day.dayStart - grid.first) / kStepS);
    const auto lastSample = firstSample + static_cast<std::size_t>(kDayS / kStepS) - 1;
    std::optional<std::size_t> top;
    for (std::size_t k = firstSample; k <= lastSample; ++k) {
      const bool culminates =
          homeElevation[k] >= homeElevation[k - 1] && homeElevation[k] > homeElevation[k + 1];
      if (culminates && (!top || homeElevation[k] > homeElevation[*top]))
        top = k;
    }
    if (!top) {
      const double endElevation = home.ViewAt(dayEnd - kToleranceS).elevationDeg;
      top = homeElevation[firstSample] >= endElevation ? firstSample : lastSample;
    }
    const double a = std::max(grid.times[*top] - kStepS, day.dayStart);
    const double b = std::min(grid.times[*top] + kStepS, dayEnd - kToleranceS);
    day.highest = Maximum(elevation, a, b);
    const MoonView view = home.ViewAt(day.highest);
    day.maxElevationDeg = view.elevationDeg;
    day.distanceKm = view.distanceKm;

    for (const Interval& window : windows) {
      if (window.start < day.dayStart || window.start >= dayEnd || window.start <= grid.first)
        continue;
      day.hasWindow = true;
      day.windowStart = window.start;
      day.windowEnd = window.end;
      const double end = window.end.value_or(grid.times.back());
      if (window.end)
        day.windowHours = (*window.end - window.start) / 3600;
      // The nearest moon in the window: at an end, or around its nearest sample.
      double nearestAt = distance(window.start) <= distance(end) ? window.start : end;
      double nearestKm = distance(nearestAt);
      const auto after = static_cast<std::size_t>((window.start - grid.first) / kStepS) + 1;
      for (std::size_t k = after; k < samples && grid.times[k] < end; ++k) {
        const double km = home.DistanceKm(grid.moon[k]);
        if (km < nearestKm) {
          nearestKm = km;
          nearestAt = grid.times[k];
        }
      }
      if (nearestAt != window.start && nearestAt != end) {
        const double t =
            Maximum([&](double s) { return -distance(s); },
                    std::max(nearestAt - kStepS, window.start), std::min(nearestAt + kStepS, end));
        if (distance(t) < nearestKm) {
          nearestKm = distance(t);
          nearestAt = t;
        }
      }
      day.windowNearestKm = nearestKm;
      day.windowNearestUtc = nearestAt;
      break;
    }
    plan.push_back(day);
  }
  MarkBest(plan, far.has_value(), strength);
  return plan;
}

}  // namespace lunecho::plan
