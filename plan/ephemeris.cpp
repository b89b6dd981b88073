#include "plan/ephemeris.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <cstddef>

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

// The slots of some 500 days are kept, each in its place by its number: a year's plan forms each
// slot's matrix once, though the contact's moments come back to days the sweep has passed.
constexpr std::size_t kKeptSlots = 2048;

void CelestialToIntermediate(double utcSeconds, double rc2i[3][3]) {
  static MatrixCache caches[kKeptSlots];
  const double slot = std::floor(utcSeconds / kMatrixSlotS);
  const auto place = static_cast<std::size_t>(static_cast<long long>(slot) &
                                              static_cast<long long>(kKeptSlots - 1));
  MatrixCache& cache = caches[place];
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

void TerrestrialTime(double utcSeconds, double& tt1, double& tt2) {
  double tai1, tai2;
  // A status of 1 (a year past the library's leap-second table) still gives the best estimate.
  eraUtctai(kUnixEpochJd, utcSeconds / ERFA_DAYSEC, &tai1, &tai2);
  eraTaitt(tai1, tai2, &tt1, &tt2);
}

// The geocentric moon in the celestial frame, metres.
void MoonCelestial(double utcSeconds, double moonM[3]) {
  double tt1, tt2, pv[2][3];
  TerrestrialTime(utcSeconds, tt1, tt2);
  eraMoon98(tt1, tt2, pv);
  for (int i = 0; i < 3; ++i)
    moonM[i] = pv[0][i] * ERFA_DAU;
}

void CelestialToTerrestrial(double utcSeconds, double rc2i[3][3], double rc2t[3][3]) {
  double rpom[3][3];
  eraIr(rpom);
  eraC2tcio(rc2i, eraEra00(kUnixEpochJd, utcSeconds / ERFA_DAYSEC), rpom, rc2t);
}

}  // namespace

MoonPlace MoonAt(double utcSeconds) {
  double moonM[3], rc2i[3][3], rc2t[3][3];
  MoonCelestial(utcSeconds, moonM);
  CelestialToIntermediate(utcSeconds, rc2i);
  CelestialToTerrestrial(utcSeconds, rc2i, rc2t);
  MoonPlace moon;
  eraRxp(rc2t, moonM, moon.xyzM);
  return moon;
}

void SunFromEarth(double utcSeconds, double sunM[3]) {
  double tt1, tt2, pvh[2][3], pvb[2][3];
  TerrestrialTime(utcSeconds, tt1, tt2);
  eraEpv00(tt1, tt2, pvh, pvb);
  for (int i = 0; i < 3; ++i)
    sunM[i] = -pvh[0][i] * ERFA_DAU;
}

void Observer::CelestialSight(double utcSeconds, double frameUtc, double sightM[3]) const {
  double moonM[3], rc2i[3][3], rc2t[3][3], stationM[3];
  double terrestrialM[3] = {xyzM_[0], xyzM_[1], xyzM_[2]};
  MoonCelestial(utcSeconds, moonM);
  CelestialToIntermediate(frameUtc, rc2i);
  CelestialToTerrestrial(utcSeconds, rc2i, rc2t);
  eraTrxp(rc2t, terrestrialM, stationM);
  for (int i = 0; i < 3; ++i)
    sightM[i] = moonM[i] - stationM[i];
}

double Observer::RangeAccelerationKmS2(double utcSeconds) const {
  constexpr double kStepS = 60;
  double sight[3][3];
  for (int k = 0; k < 3; ++k)
    CelestialSight(utcSeconds + (k - 1) * kStepS, utcSeconds, sight[k]);
  return (eraPm(sight[2]) - 2 * eraPm(sight[1]) + eraPm(sight[0])) / (kStepS * kStepS) / 1000;
}

constexpr double kKnotS = 6 * 3600.0;

const MoonPath::Knot& MoonPath::KnotAt(double index) {
  Knot& knot = knots_[static_cast<long long>(index) & 3];
  if (knot.index == index)
    return knot;
  double tt1, tt2, pv[2][3], rc2i[3][3];
  TerrestrialTime(index * kKnotS, tt1, tt2);
  eraMoon98(tt1, tt2, pv);
  eraC2i00b(tt1, tt2, rc2i);
  eraRxp(rc2i, pv[0], knot.position);
  eraRxp(rc2i, pv[1], knot.velocity);
  for (int i = 0; i < 3; ++i) {
    knot.position[i] *= ERFA_DAU;
    knot.velocity[i] *= ERFA_DAU * kKnotS / ERFA_DAYSEC;
  }
  knot.index = index;
  return knot;
}

MoonPlace MoonPath::At(double utcSeconds) {
  const double index = std::floor(utcSeconds / kKnotS);
  const Knot& a = KnotAt(index);
  const Knot& b = KnotAt(index + 1);
  const double s = utcSeconds / kKnotS - index, s2 = s * s, s3 = s2 * s;
  const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = 3 * s2 - 2 * s3,
               h11 = s3 - s2;
  double cirs[3];
  for (int i = 0; i < 3; ++i)
    cirs[i] = h00 * a.position[i] + h10 * a.velocity[i] + h01 * b.position[i] + h11 * b.velocity[i];
  // The terrestrial frame is the intermediate one turned by the Earth rotation angle about the
  // pole (the pole's own motion left out, as MoonAt does).
  const double era = eraEra00(kUnixEpochJd, utcSeconds / ERFA_DAYSEC);
  const double c = std::cos(era), sn = std::sin(era);
  MoonPlace moon;
  moon.xyzM[0] = c * cirs[0] + sn * cirs[1];
  moon.xyzM[1] = -sn * cirs[0] + c * cirs[1];
  moon.xyzM[2] = cirs[2];
  return moon;
}

Observer::Observer(const GroundPosition& place)
    : latRad_(place.latitudeDeg / kDeg), lonRad_(place.longitudeDeg / kDeg), xyzM_{0, 0, 0} {
  eraGd2gc(ERFA_WGS84, lonRad_, latRad_, place.elevationM, xyzM_);
  up_[0] = std::cos(latRad_) * std::cos(lonRad_);
  up_[1] = std::cos(latRad_) * std::sin(lonRad_);
  up_[2] = std::sin(latRad_);
}

double Observer::ElevationDeg(const MoonPlace& moon) const {
  double v[3];
  FromStation(moon, xyzM_, v);
  const double up = up_[0] * v[0] + up_[1] * v[1] + up_[2] * v[2];
  return std::asin(up / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) * kDeg;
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
