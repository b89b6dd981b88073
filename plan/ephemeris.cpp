#include "plan/ephemeris.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace lunecho::plan {
namespace {

constexpr double kUnixEpochJd = 2440587.5;
constexpr double kDeg = ERFA_DR2D;

// The celestial-to-intermediate matrix (precession, nutation and the frame bias) moves by less
// than 0.1" in six hours, while its IAU 2006/2000A series is the costliest step of a position.
// It is formed once for each six-hour slot, at the slot's middle, so that a position depends on
// its moment alone and not on what was asked before.
constexpr double kMatrixSlotS = 6 * 3600.0;

struct MatrixCache {
  double slot = NAN;
  double rc2i[3][3];
};

void CelestialToIntermediate(double utcSeconds, double rc2i[3][3]) {
  static MatrixCache cache;
  const double slot = std::floor(utcSeconds / kMatrixSlotS);
  if (slot != cache.slot) {
    const double middle = (slot + 0.5) * kMatrixSlotS;
    double tai1, tai2, tt1, tt2;
    eraUtctai(kUnixEpochJd, middle / ERFA_DAYSEC, &tai1, &tai2);
    eraTaitt(tai1, tai2, &tt1, &tt2);
    eraC2i06a(tt1, tt2, cache.rc2i);
    cache.slot = slot;
  }
  eraCr(cache.rc2i, rc2i);
}

void FromStation(const MoonPlace& moon, const double stationM[3], double v[3]) {
  for (int i = 0; i < 3; ++i)
    v[i] = moon.xyzM[i] - stationM[i];
}

double NormalizedDeg(double deg, double from) {
  double value = std::fmod(deg - from, 360.0);
  if (value < 0)
    value += 360;
  return value + from;
}

}  // namespace

MoonPlace MoonAt(double utcSeconds) {
  const double utc2 = utcSeconds / ERFA_DAYSEC;
  double tai1, tai2, tt1, tt2;
  // A status of 1 (a year past the library's leap-second table) still gives the best estimate.
  eraUtctai(kUnixEpochJd, utc2, &tai1, &tai2);
  eraTaitt(tai1, tai2, &tt1, &tt2);
  double pv[2][3];
  eraMoon98(tt1, tt2, pv);

  double rc2i[3][3], rc2t[3][3], rpom[3][3];
  CelestialToIntermediate(utcSeconds, rc2i);
  eraIr(rpom);
  eraC2tcio(rc2i, eraEra00(kUnixEpochJd, utc2), rpom, rc2t);
  MoonPlace moon;
  eraRxp(rc2t, pv[0], moon.xyzM);
  for (double& c : moon.xyzM)
    c *= ERFA_DAU;
  return moon;
}

Observer::Observer(const GroundPosition& place)
    : latRad_(place.latitudeDeg / kDeg), lonRad_(place.longitudeDeg / kDeg), xyzM_{0, 0, 0} {
  eraGd2gc(ERFA_WGS84, lonRad_, latRad_, place.elevationM, xyzM_);
}

double Observer::DistanceKm(const MoonPlace& moon) const {
  double v[3];
  FromStation(moon, xyzM_, v);
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 1000;
}

MoonView Observer::View(const MoonPlace& moon) const {
  double v[3];
  FromStation(moon, xyzM_, v);
  const double sinLat = std::sin(latRad_), cosLat = std::cos(latRad_);
  const double sinLon = std::sin(lonRad_), cosLon = std::cos(lonRad_);
  const double east = -sinLon * v[0] + cosLon * v[1];
  const double north = -sinLat * cosLon * v[0] - sinLat * sinLon * v[1] + cosLat * v[2];
  const double up = cosLat * cosLon * v[0] + cosLat * sinLon * v[1] + sinLat * v[2];

  MoonView view;
  view.azimuthDeg = NormalizedDeg(std::atan2(east, north) * kDeg, 0);
  view.elevationDeg = std::atan2(up, std::hypot(east, north)) * kDeg;
  view.distanceKm = DistanceKm(moon);
  view.declinationDeg = std::atan2(v[2], std::hypot(v[0], v[1])) * kDeg;
  view.hourAngleDeg = NormalizedDeg((lonRad_ - std::atan2(v[1], v[0])) * kDeg, -180);
  return view;
}

double Observer::RangeRateKmS(double utcSeconds) const {
  constexpr double kStepS = 10;
  return (DistanceKm(MoonAt(utcSeconds + kStepS)) - DistanceKm(MoonAt(utcSeconds - kStepS))) /
         (2 * kStepS);
}

}  // namespace lunecho::plan
