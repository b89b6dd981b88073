#include "plan/qso.h"

#include "plan/spread.h"

namespace lunecho::plan {
namespace {

std::optional<double> SkyAt(const SkyMap* sky, const Observer& observer, double utc) {
  if (sky == nullptr)
    return std::nullopt;
  return sky->BrightnessK(MoonGalactic(observer, utc));
}

}  // namespace

QsoFigures MakeQso(const Observer& own, const Observer* dx, double from,
                   const std::vector<MoonDay>& days, const SkyMap* sky, double horizonDeg) {
  QsoFigures qso;
  qso.skyMap = sky != nullptr;
  QsoNow& now = qso.now;
  now.link = LinkAt(own, dx, from);
  now.rangeAccelerationKmS2 = own.RangeAccelerationKmS2(from);
  now.rotationRadS = ApparentRotationRadS(own, from);
  now.sunAngleDeg = SunAngleDeg(own, from);
  now.galactic = MoonGalactic(own, from);
  now.sky408K = SkyAt(sky, own, from);
  now.up = now.link.own.view.elevationDeg >= horizonDeg;
  if (!now.up)
    now.next = NextRiseAndSet(own, from, horizonDeg);

  for (const MoonDay& day : days) {
    QsoDay figures;
    figures.at = day.distanceAt;  // where the day's S/N is taken
    figures.sunAngleDeg = SunAngleDeg(own, figures.at);
    figures.sky408K = SkyAt(sky, own, figures.at);
    if (dx && day.hasWindow) {
      if (day.windowStart)
        figures.window.push_back({"start", LinkAt(own, dx, *day.windowStart)});
      if (day.windowStart && day.windowEnd) {
        figures.window.push_back(
            {"middle", LinkAt(own, dx, (*day.windowStart + *day.windowEnd) / 2)});
      }
      if (day.windowEnd)
        figures.window.push_back({"end", LinkAt(own, dx, *day.windowEnd)});
    }
    qso.days.push_back(figures);
  }
  return qso;
}

double SkyK(const EchoSet& set, const std::optional<double>& sky408K) {
  return sky408K ? SkyAtFrequencyK(*sky408K, set.frequencyMHz) : set.skyTempK;
}

double EchoSnWithSkyDb(const EchoSet& set, double distanceKm,
                       const std::optional<double>& sky408K) {
  return EchoSnDb(set, distanceKm, SkyK(set, sky408K));
}

}  // namespace lunecho::plan
