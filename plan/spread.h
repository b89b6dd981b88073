// How the moon smears the echo: the drift of its Doppler and its spread from the moon's apparent
// rotation, and the Q65 submode whose tones stand apart by more than that spread.
#pragma once

#include "plan/echo.h"
#include "plan/ephemeris.h"

namespace lunecho::plan {

inline constexpr double MoonRadiusKm = 1737.4;

// The moon's apparent rotation seen from the station (rad/s): the rate at which the point of the
// moon facing the station moves over its surface (the libration and the station's own motion),
// from ERFA's moon and the IAU rotation model of the moon (Archinal et al. 2011).
double ApparentRotationRadS(const Observer& observer, double utc);
// The limb-to-limb width of the echo, 4 f R w / c: the two limbs move at +-R w along the line of
// sight, and an echo is shifted by 2 f v / c.
double DopplerSpreadHz(const EchoSet& set, double rotationRadS);
// The change of the station's own echo Doppler in a minute, -2 f r'' / c times 60 s.
double DopplerDriftHzPerMin(const EchoSet& set, double rangeAccelerationKmS2);

// The Q65 submodes of the 60 s period: tone spacing 12000 / 7200 Hz (the baud rate) for A,
// doubling with each letter to E.
struct Q65Submode {
  const char* name;
  double spacingHz;
};
inline constexpr Q65Submode Q65Submodes[] = {
    {"Q65-60A", 12000.0 / 7200},      {"Q65-60B", 2 * 12000.0 / 7200},
    {"Q65-60C", 4 * 12000.0 / 7200},  {"Q65-60D", 8 * 12000.0 / 7200},
    {"Q65-60E", 16 * 12000.0 / 7200},
};
// The narrowest submode whose tone spacing is at least the spread; E (which does not cover it)
// for a wider one.
const Q65Submode& SubmodeForSpread(double spreadHz);

}  // namespace lunecho::plan
