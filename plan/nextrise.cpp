#include "plan/nextrise.h"

namespace lunecho::plan {
namespace {

constexpr double kStepS = 600;
constexpr double kSearchS = 40 * 86400.0;

// The first moment after `from` within the search at which the moon's elevation crosses the
// horizon upwards (up) or downwards, to the second.
std::optional<double> NextCrossing(const Observer& observer, double from, double horizonDeg,
                                   bool up) {
  const auto above = [&](double t) { return observer.ViewAt(t).elevationDeg >= horizonDeg; };
  bool was = above(from);
  for (double t = from + kStepS; t <= from + kSearchS; t += kStepS) {
    const bool is = above(t);
    if (is != was && is == up) {
      double a = t - kStepS, b = t;
      while (b - a > 1) {
        const double middle = (a + b) / 2;
        (above(middle) == up ? b : a) = middle;
      }
      return b;
    }
    was = is;
  }
  return std::nullopt;
}

}  // namespace

NextRiseSet NextRiseAndSet(const Observer& observer, double from, double horizonDeg) {
  NextRiseSet next;
  next.rise = NextCrossing(observer, from, horizonDeg, true);
  if (next.rise)
    next.set = NextCrossing(observer, *next.rise, horizonDeg, false);
  return next;
}

}  // namespace lunecho::plan
