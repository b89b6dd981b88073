#include "plan/moonplan.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

constexpr double kDayS = 86400;
// The moon's elevation changes by at most a quarter of a degree a minute, so a ten-minute grid
// brackets every rise and set but one of a moon that grazes the horizon between two samples:
// that one is looked for around every sample nearer the horizon than kGrazeDeg where the
// elevation turns (within 300 s of its turn it differs from it by at most 0.013 degrees). Events
// are then found to the second.
constexpr double kStepS = 600;
constexpr int kSteps = static_cast<int>(kDayS / kStepS);
constexpr double kToleranceS = 1;
constexpr double kGrazeDeg = 0.05;
// How far before the first day and after the last the plan looks for a window's start and end:
// the moon is up for at most about two weeks at a time, even at a pole.
constexpr int kLookDays = 30;

// The moment in (a, b] where f changes from its sign at a, f(a) and f(b) being of different sign.
template <typename F>
double Crossing(F&& f, double a, double b, bool upAtA) {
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
template <typename F>
double Maximum(F&& f, double a, double b) {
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

struct Event {
  double at;
  bool up;  // a rise, else a set
};

// One station's rises and sets, a day at a time from the samples of the day (kSteps + 2 of them,
// from the day's 00:00 to ten minutes into the next day).
class Station {
 public:
  Station(MoonPath& path, const GroundPosition& place, double minElevationDeg)
      : path_(path), observer_(place), minElevationDeg_(minElevationDeg) {}

  double Above(double t) const { return observer_.ElevationDeg(path_.At(t)) - minElevationDeg_; }
  double Above(const MoonPlace& moon) const {
    return observer_.ElevationDeg(moon) - minElevationDeg_;
  }
  double Km(double t) const { return observer_.DistanceKm(path_.At(t)); }

  // The events the samples from dayStart show (the brackets ending at samples 1 to kSteps and the
  // turns at those samples), added to the pending ones in order: afterwards every event before
  // the day's end is known.
  void FindEvents(double dayStart, const double* above) {
    auto at = [dayStart](int i) { return dayStart + i * kStepS; };
    auto f = [this](double t) { return Above(t); };
    for (int i = 1; i <= kSteps; ++i) {
      const bool upBefore = above[i - 1] >= 0, upNow = above[i] >= 0;
      if (upBefore != upNow) {
        pending_.push_back({Crossing(f, at(i - 1), at(i), upBefore), upNow});
        continue;
      }
      // A turn near the horizon that does not cross it at a sample may cross it between.
      const bool turnsDown = above[i] >= above[i - 1] && above[i] >= above[i + 1];
      const bool turnsUp = above[i] <= above[i - 1] && above[i] <= above[i + 1];
      if (upNow == (above[i + 1] >= 0) && std::fabs(above[i]) < kGrazeDeg &&
          (upNow ? turnsUp : turnsDown)) {
        const double turn = upNow ? Maximum([&](double t) { return -f(t); }, at(i - 1), at(i + 1))
                                  : Maximum(f, at(i - 1), at(i + 1));
        if ((f(turn) >= 0) != upNow) {
          pending_.push_back({Crossing(f, at(i - 1), turn, upNow), !upNow});
          pending_.push_back({Crossing(f, turn, at(i + 1), !upNow), upNow});
        }
      }
    }
    std::sort(pending_.begin(), pending_.end(),
              [](const Event& l, const Event& r) { return l.at < r.at; });
  }

  // When the next known event before `until` is, if there is one.
  std::optional<double> NextAt(double until) const {
    if (pending_.empty() || pending_.front().at >= until)
      return std::nullopt;
    return pending_.front().at;
  }
  Event Take() {
    const Event event = pending_.front();
    pending_.pop_front();
    up = event.up;
    passes += event.up;
    return event;
  }
  const Observer& observer() const { return observer_; }

  bool up = false;
  int passes = 0;  // rises seen

 private:
  MoonPath& path_;
  Observer observer_;
  double minElevationDeg_;
  std::deque<Event> pending_;
};

// The last moment before t at which the station was not up, within kLookDays; nothing if it was
// up all that time. A graze missed here only starts the sweep earlier.
std::optional<double> LastNotUp(const Station& station, double t) {
  for (int k = 1; k <= kLookDays * kSteps; ++k) {
    const double s = t - k * kStepS;
    if (station.Above(s) < 0)
      return s;
  }
  return std::nullopt;
}

// A part of a window within one day.
struct WindowPart {
  int window;
  std::optional<double> start;  // of the whole window
  double from;
  double to;
  bool closed;  // the window ends at `to`
};

struct OpenWindow {
  int number = -1;
  std::optional<double> start;
};

// The nearest moon in [a, b]: at an end, or around its nearest sample.
std::pair<double, double> Nearest(const Station& station, const double* km, double dayStart,
                                  double a, double b) {
  std::pair<double, double> nearest =
      std::min(std::pair(station.Km(a), a), std::pair(station.Km(b), b));
  std::optional<int> sample;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = dayStart + i * kStepS;
    if (t > a && t < b && km[i] < nearest.first) {
      nearest = {km[i], t};
      sample = i;
    }
  }
  if (sample) {
    const double t = nearest.second;
    const double at = Maximum([&](double s) { return -station.Km(s); }, std::max(t - kStepS, a),
                              std::min(t + kStepS, b));
    nearest = std::min(nearest, std::pair(station.Km(at), at));
  }
  return nearest;
}

// A pass stands for its highest point among the days that show it (its culmination), a window
// for its strongest echo; the three strongest are marked on the day that holds that point.
void MarkBest(std::vector<MoonDay>& days, const std::vector<int>& candidates, bool byWindow,
              const EchoStrength& strength) {
  // Each candidate day's echo once: a strength may look at the sky, which is not cheap.
  std::vector<double> echo(days.size());
  std::map<int, std::size_t> held;
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (candidates[i] < 0)
      continue;
    echo[i] = strength ? strength(days[i].distanceAt, days[i].distanceKm) : -days[i].distanceKm;
    const auto [at, first] = held.emplace(candidates[i], i);
    if (!first && (byWindow ? echo[i] > echo[at->second]
                            : days[i].maxElevationDeg > days[at->second].maxElevationDeg))
      at->second = i;
  }
  std::vector<std::size_t> ranked;
  for (const auto& [number, day] : held)
    ranked.push_back(day);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&echo](std::size_t l, std::size_t r) { return echo[l] > echo[r]; });
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
    days[ranked[i]].best = true;
}

}  // namespace

std::vector<MoonDay> PlanDays(const GroundPosition& station, const GroundPosition* dx, double from,
                              int days, const EchoStrength& strength, double minElevationDeg) {
  MoonPath path;
  Station home(path, station, minElevationDeg);
  std::optional<Station> far;
  if (dx)
    far.emplace(path, *dx, minElevationDeg);

  const double firstDay = DayStart(from);
  // A window open at the first day's start began earlier: the sweep starts on the day it did.
  double sweepStart = firstDay;
  if (far && home.Above(firstDay) >= 0 && far->Above(firstDay) >= 0) {
    const std::optional<double> homeDown = LastNotUp(home, firstDay);
    const std::optional<double> farDown = LastNotUp(*far, firstDay);
    if (homeDown && farDown)
      sweepStart = DayStart(std::min(*homeDown, *farDown));
  }
  const double lastDay = firstDay + (days - 1) * kDayS;

  std::vector<MoonDay> plan;
  plan.reserve(static_cast<std::size_t>(days));
  std::vector<int> candidates;
  candidates.reserve(static_cast<std::size_t>(days));
  // The days that show the window still open: as theirs (-1) or as which of their others.
  std::vector<std::pair<std::size_t, int>> showingOpenWindow;
  OpenWindow window;
  int windows = 0;

  // The samples of a day, from its 00:00 to ten minutes into the next day; the last two are the
  // next day's first.
  double above[kSteps + 2], farAbove[kSteps + 2], km[kSteps + 2];
  const auto sample = [&](double dayStart, int first) {
    for (int i = first; i < kSteps + 2; ++i) {
      const MoonPlace moon = path.At(dayStart + i * kStepS);
      above[i] = home.Above(moon);
      km[i] = home.observer().DistanceKm(moon);
      if (far)
        farAbove[i] = far->Above(moon);
    }
  };
  sample(sweepStart, 0);
  home.up = above[0] >= 0;
  if (far) {
    far->up = farAbove[0] >= 0;
    if (home.up && far->up)
      window.number = windows++;
  }

  for (double dayStart = sweepStart;; dayStart += kDayS) {
    if (dayStart > lastDay && (showingOpenWindow.empty() || dayStart > lastDay + kLookDays * kDayS))
      break;
    if (dayStart > sweepStart) {
      for (double* samples : {above, farAbove, km}) {
        samples[0] = samples[kSteps];
        samples[1] = samples[kSteps + 1];
      }
      sample(dayStart, 2);
    }
    const double dayEnd = dayStart + kDayS;
    home.FindEvents(dayStart, above);
    if (far)
      far->FindEvents(dayStart, farAbove);

    MoonDay day;
    day.dayStart = dayStart;
    const int passesBefore = home.passes;
    std::vector<double> rises;  // this day's
    double upFrom = dayStart;   // while home is up
    std::vector<WindowPart> parts;
    double windowFrom = dayStart;
    // The two stations' events in order.
    for (;;) {
      const std::optional<double> homeAt = home.NextAt(dayEnd);
      const std::optional<double> farAt = far ? far->NextAt(dayEnd) : std::nullopt;
      if (!homeAt && !farAt)
        break;
      const bool homeNext = homeAt && (!farAt || *homeAt <= *farAt);
      const bool bothBefore = home.up && far && far->up;
      const Event event = (homeNext ? home : *far).Take();
      if (homeNext && event.up) {
        if (!day.rise)
          day.rise = event.at;
        rises.push_back(event.at);
        upFrom = event.at;
      } else if (homeNext) {
        if (!day.set)
          day.set = event.at;
        day.hoursUp += (event.at - upFrom) / 3600;
      }
      const bool bothAfter = home.up && far && far->up;
      if (!bothBefore && bothAfter) {
        window = {windows++, event.at};
        windowFrom = event.at;
      } else if (bothBefore && !bothAfter) {
        parts.push_back({window.number, window.start, windowFrom, event.at, true});
        for (const auto& [shownDay, other] : showingOpenWindow) {
          if (other >= 0) {
            plan[shownDay].otherWindows[static_cast<std::size_t>(other)].end = event.at;
            continue;
          }
          plan[shownDay].windowEnd = event.at;
          if (window.start)
            plan[shownDay].windowHours = (event.at - *window.start) / 3600;
        }
        showingOpenWindow.clear();
        window = {};
      }
    }
    if (home.up)
      day.hoursUp += (dayEnd - upFrom) / 3600;
    if (window.number >= 0)
      parts.push_back({window.number, window.start, windowFrom, dayEnd, false});
    if (dayStart < firstDay || dayStart > lastDay)
      continue;

    // The highest point: the day's own culmination (the highest, were there two) while the moon
    // is up; else the highest of the day, at an edge or at a culmination below the horizon. A
    // day's edge standing higher (the previous day's pass still high at 00:00) does not replace
    // the day's own culmination.
    const double lastMoment = dayEnd - kToleranceS;
    auto elevation = [&home](double t) { return home.Above(t); };
    std::pair<double, double> top{-INFINITY, dayStart}, culmination{-INFINITY, dayStart};
    for (int i = 0; i <= kSteps; ++i) {
      if ((i > 0 && above[i] < above[i - 1]) || (i < kSteps && above[i] < above[i + 1]))
        continue;
      const double a = i > 0 ? dayStart + (i - 1) * kStepS : dayStart;
      const double b = std::min(dayStart + (i + 1) * kStepS, lastMoment);
      const double t = Maximum(elevation, a, b);
      const std::pair<double, double> turn{elevation(t), t};
      top = std::max(top, turn);
      if (t - dayStart >= kToleranceS && lastMoment - t >= kToleranceS && turn.first >= 0)
        culmination = std::max(culmination, turn);
    }
    day.highest = culmination.first >= 0 ? culmination.second : top.second;
    day.highestKind = HighestKind::kCulmination;
    if (day.highest - dayStart < kToleranceS || lastMoment - day.highest < kToleranceS) {
      day.highest = day.highest - dayStart < kToleranceS ? dayStart : lastMoment;
      day.highestKind = HighestKind::kDayEdge;
    }
    day.maxElevationDeg = elevation(day.highest) + minElevationDeg;
    day.distanceAt = day.highest;
    day.distanceKm = home.Km(day.highest);
    int candidate = -1;
    if (!far && home.Above(day.highest) >= 0) {
      candidate = passesBefore +
                  static_cast<int>(std::count_if(rises.begin(), rises.end(), [&day](double rise) {
                    return rise <= day.highest;
                  }));
    }

    // The window that covers most of the day.
    const WindowPart* chosen = nullptr;
    for (const WindowPart& part : parts) {
      if (part.to > part.from && (!chosen || part.to - part.from > chosen->to - chosen->from))
        chosen = &part;
    }
    if (chosen) {
      day.hasWindow = true;
      day.windowStart = chosen->start;
      day.windowHoursInDay = (chosen->to - chosen->from) / 3600;
      if (chosen->closed) {
        day.windowEnd = chosen->to;
        if (chosen->start)
          day.windowHours = (chosen->to - *chosen->start) / 3600;
      } else {
        showingOpenWindow.emplace_back(plan.size(), -1);
      }
      for (const WindowPart& part : parts) {
        if (&part == chosen || part.to <= part.from)
          continue;
        if (!part.closed)
          showingOpenWindow.emplace_back(plan.size(), static_cast<int>(day.otherWindows.size()));
        day.otherWindows.push_back({part.start,
                                    part.closed ? std::optional<double>(part.to) : std::nullopt,
                                    (part.to - part.from) / 3600});
      }
      const auto [nearestKm, nearestAt] = Nearest(home, km, dayStart, chosen->from, chosen->to);
      day.distanceKm = nearestKm;
      day.distanceAt = nearestAt;
      candidate = chosen->window;
    }
    plan.push_back(day);
    candidates.push_back(candidate);
  }
  MarkBest(plan, candidates, far.has_value(), strength);
  return plan;
}

}  // namespace lunecho::plan
