// The contact at one moment: the moon at both stations, the Doppler each end sees, the echo
// delay and the offset between the two stations' linear polarisations.
#pragma once

#include <optional>

#include "plan/echo.h"
#include "plan/ephemeris.h"

namespace lunecho::plan {

struct EndView {
  MoonView view;
  double rangeRateKmS = 0;    // of the topocentric distance, positive receding
  double parallacticDeg = 0;  // the moon's parallactic angle at this station
};

struct LinkView {
  double utc = 0;
  EndView own;
  std::optional<EndView> dx;
  double dpolDeg = 0;  // with a DX station
  double polarisationLossDb = 0;
};

// The moon's parallactic angle at a station (degrees, -180 to 180): the angle at the moon between
// the directions to the celestial pole and to the zenith, positive while the moon is west of the
// meridian (as PyEphem gives it); -atan2(cos lat sin az, sin lat cos el - cos lat cos az sin el).
double ParallacticAngleDeg(double latitudeRad, const MoonView& view);
// The spatial polarisation offset as WSJT-X gives it (its "poloffset" is minus this parallactic
// angle, DX's less the station's): the station's parallactic angle less the DX's, taken to -90
// to 90 degrees (a linear polarisation turned by 180 degrees is the same).
double DpolDeg(double ownParallacticDeg, double dxParallacticDeg);
// The worst-case loss of that offset, as WSJT-X gives it: -20 log10 |cos 2 Dpol|, |cos 2 Dpol|
// taken as at least 0.056234 (25 dB).
double PolarisationLossDb(double dpolDeg);
// The echo's way there and back, 2 d / c.
double EchoDelayS(double distanceKm);
// The one-way Doppler of a path whose end is moving at rangeRateKmS, -f r' / c; the DX station's
// signal heard here is shifted by the sum of both ends' one-way shifts, -f (r'own + r'dx) / c,
// with the signs WSJT-X shows.
double OneWayDopplerHz(const EchoSet& set, double rangeRateKmS);
double DopplerAtStationHz(const EchoSet& set, const LinkView& link);
double DxEchoDopplerHz(const EchoSet& set, const LinkView& link);

LinkView LinkAt(const Observer& own, const Observer* dx, double utc);

}  // namespace lunecho::plan
