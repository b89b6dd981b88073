#include "plan/dxlink.h"

#include <cmath>

namespace lunecho::plan {
namespace {

constexpr double kLightKmS = 299792.458;
constexpr double kDeg = 180 / M_PI;
constexpr double kLeastCos2Dpol = 0.056234;

EndView EndAt(const Observer& observer, double utc) {
  EndView end;
  end.view = observer.ViewAt(utc);
  end.rangeRateKmS = observer.RangeRateKmS(utc);
  end.parallacticDeg = ParallacticAngleDeg(observer.LatitudeRad(), end.view);
  return end;
}

}  // namespace

double ParallacticAngleDeg(double latitudeRad, const MoonView& view) {
  const double az = view.azimuthDeg / kDeg, el = view.elevationDeg / kDeg;
  const double x =
      std::sin(latitudeRad) * std::cos(el) - std::cos(latitudeRad) * std::cos(az) * std::sin(el);
  const double y = std::cos(latitudeRad) * std::sin(az);
  return -std::atan2(y, x) * kDeg;
}

double DpolDeg(double ownParallacticDeg, double dxParallacticDeg) {
  double offset = std::fmod(ownParallacticDeg - dxParallacticDeg + 720, 180);
  if (offset > 90)
    offset -= 180;
  return offset;
}

double PolarisationLossDb(double dpolDeg) {
  return -20 * std::log10(std::max(std::fabs(std::cos(2 * dpolDeg / kDeg)), kLeastCos2Dpol));
}

double EchoDelayS(double distanceKm) {
  return 2 * distanceKm / kLightKmS;
}

double OneWayDopplerHz(const EchoSet& set, double rangeRateKmS) {
  return -set.frequencyMHz * 1e6 * rangeRateKmS / kLightKmS;
}

double DopplerAtStationHz(const EchoSet& set, const LinkView& link) {
  return OneWayDopplerHz(set, link.own.rangeRateKmS) + OneWayDopplerHz(set, link.dx->rangeRateKmS);
}

double DxEchoDopplerHz(const EchoSet& set, const LinkView& link) {
  return 2 * OneWayDopplerHz(set, link.dx->rangeRateKmS);
}

LinkView LinkAt(const Observer& own, const Observer* dx, double utc) {
  LinkView link;
  link.utc = utc;
  link.own = EndAt(own, utc);
  if (dx) {
    link.dx = EndAt(*dx, utc);
    link.dpolDeg = DpolDeg(link.own.parallacticDeg, link.dx->parallacticDeg);
    link.polarisationLossDb = PolarisationLossDb(link.dpolDeg);
  }
  return link;
}

}  // namespace lunecho::plan
