#include "plan/spread.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace lunecho::plan {
namespace {

constexpr double kLightKmS = 299792.458;
constexpr double kUnixEpochJd = 2440587.5;

double Sin(double deg) {
  return std::sin(deg * ERFA_DD2R);
}
double Cos(double deg) {
  return std::cos(deg * ERFA_DD2R);
}

// The IAU rotation model of the moon (Archinal et al. 2011, Celest. Mech. Dyn. Astr. 109, 101):
// the matrix from the celestial frame to the moon's body, at d days from J2000 (TDB; TT is near
// enough for a rate).
void MoonBodyMatrix(double d, double m[3][3]) {
  const double t = d / 36525;
  const double e[14] = {0,
                        125.045 - 0.0529921 * d,
                        250.089 - 0.1059842 * d,
                        260.008 + 13.0120009 * d,
                        176.625 + 13.3407154 * d,
                        357.529 + 0.9856003 * d,
                        311.589 + 26.4057084 * d,
                        134.963 + 13.0649930 * d,
                        276.617 + 0.3287146 * d,
                        34.226 + 1.7484877 * d,
                        15.134 - 0.1589763 * d,
                        119.743 + 0.0036096 * d,
                        239.961 + 0.1643573 * d,
                        25.053 + 12.9590088 * d};
  const double alpha = 269.9949 + 0.0031 * t - 3.8787 * Sin(e[1]) - 0.1204 * Sin(e[2]) +
                       0.0700 * Sin(e[3]) - 0.0172 * Sin(e[4]) + 0.0072 * Sin(e[6]) -
                       0.0052 * Sin(e[10]) + 0.0043 * Sin(e[13]);
  const double delta = 66.5392 + 0.0130 * t + 1.5419 * Cos(e[1]) + 0.0239 * Cos(e[2]) -
                       0.0278 * Cos(e[3]) + 0.0068 * Cos(e[4]) - 0.0029 * Cos(e[6]) +
                       0.0009 * Cos(e[7]) + 0.0008 * Cos(e[10]) - 0.0009 * Cos(e[13]);
  const double w = 38.3213 + 13.17635815 * d - 1.4e-12 * d * d + 3.5610 * Sin(e[1]) +
                   0.1208 * Sin(e[2]) - 0.0642 * Sin(e[3]) + 0.0158 * Sin(e[4]) +
                   0.0252 * Sin(e[5]) - 0.0066 * Sin(e[6]) - 0.0047 * Sin(e[7]) -
                   0.0046 * Sin(e[8]) + 0.0028 * Sin(e[9]) + 0.0052 * Sin(e[10]) +
                   0.0040 * Sin(e[11]) + 0.0019 * Sin(e[12]) - 0.0044 * Sin(e[13]);
  eraIr(m);
  eraRz((90 + alpha) * ERFA_DD2R, m);
  eraRx((90 - delta) * ERFA_DD2R, m);
  eraRz(std::fmod(w, 360.0) * ERFA_DD2R, m);
}

// The direction from the moon's centre to the station in the moon's body frame.
void StationSeenFromMoon(const Observer& observer, double utc, double frameUtc, double u[3]) {
  double sight[3], m[3][3], r, back[3];
  observer.CelestialSight(utc, frameUtc, sight);
  eraPn(sight, &r, back);
  eraSxp(-1, back, back);
  const double days = (kUnixEpochJd - ERFA_DJ00) + utc / ERFA_DAYSEC + 69.184 / ERFA_DAYSEC;
  MoonBodyMatrix(days, m);
  eraRxp(m, back, u);
}

}  // namespace

double ApparentRotationRadS(const Observer& observer, double utc) {
  constexpr double kStepS = 60;
  double before[3], after[3], change[3];
  StationSeenFromMoon(observer, utc - kStepS, utc, before);
  StationSeenFromMoon(observer, utc + kStepS, utc, after);
  eraPmp(after, before, change);
  return eraPm(change) / (2 * kStepS);
}

double DopplerSpreadHz(const EchoSet& set, double rotationRadS) {
  return 4 * set.frequencyMHz * 1e6 * MoonRadiusKm * rotationRadS / kLightKmS;
}

double DopplerDriftHzPerMin(const EchoSet& set, double rangeAccelerationKmS2) {
  return -2 * set.frequencyMHz * 1e6 * rangeAccelerationKmS2 / kLightKmS * 60;
}

const Q65Submode& SubmodeForSpread(double spreadHz) {
  for (const Q65Submode& submode : Q65Submodes) {
    if (submode.spacingHz >= spreadHz)
      return submode;
  }
  return Q65Submodes[std::size(Q65Submodes) - 1];
}

}  // namespace lunecho::plan
