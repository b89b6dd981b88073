// Where the moon is for a station on the ground: ERFA's moon (eraMoon98) brought from the
// celestial frame to the rotating Earth, seen from the station's place on the WGS84 ellipsoid.
#pragma once

#include <cmath>

namespace lunecho::plan {

// A place on the ground: geodetic latitude (north positive) and longitude (east positive) in
// degrees, height above the ellipsoid in metres.
struct GroundPosition {
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double elevationM = 0;
};

// The moon's centre from the station at one moment, topocentric, without refraction.
struct MoonView {
  double azimuthDeg = 0;      // 0 north, 90 east
  double elevationDeg = 0;    // above the station's horizon plane
  double distanceKm = 0;      // from the station, not from the Earth's centre
  double declinationDeg = 0;  // of the true equator of date
  double hourAngleDeg = 0;    // local, -180 to 180, positive west of the meridian
};

// The moon's centre in the terrestrial frame (metres, Earth-fixed, the pole without polar motion).
struct MoonPlace {
  double xyzM[3] = {0, 0, 0};
};

// Moments are seconds of UTC since 1970-01-01 00:00 (POSIX time, without leap seconds); UT1 is
// taken as UTC, which places the moon within 0.004 degrees.
MoonPlace MoonAt(double utcSeconds);

// The sun's centre from the Earth's centre in the celestial frame (GCRS axes, metres; ERFA's
// eraEpv00, without light time or aberration, which move it by less than 0.01 degrees).
void SunFromEarth(double utcSeconds, double sunM[3]);

// The moon's path, for a sweep over many moments: ERFA's moon with its velocity at knots 6 hours
// apart, each brought to the intermediate frame (IAU 2000B, within a milliarcsecond of the
// 2006/2000A of MoonAt), joined by cubic Hermite interpolation, and turned by the Earth rotation
// angle at the moment. Its place stays within a few metres of MoonAt's, at about a tenth of its
// cost; the last knots made are kept.
class MoonPath {
 public:
  MoonPlace At(double utcSeconds);

 private:
  struct Knot {
    double index = NAN;
    double position[3];  // metres, intermediate frame
    double velocity[3];  // metres per knot interval
  };
  const Knot& KnotAt(double index);
  Knot knots_[4];
};

class Observer {
 public:
  explicit Observer(const GroundPosition& place);
  MoonView View(const MoonPlace& moon) const;
  double ElevationDeg(const MoonPlace& moon) const;
  MoonView ViewAt(double utcSeconds) const { return View(MoonAt(utcSeconds)); }
  double DistanceKm(const MoonPlace& moon) const;
  // The rate of change of the topocentric distance (km/s, positive receding), from the distance
  // a few seconds either side.
  double RangeRateKmS(double utcSeconds) const;
  // The rate of change of that rate (km/s a second), from the distance a minute either side.
  double RangeAccelerationKmS2(double utcSeconds) const;
  // The moon's centre from the station in the celestial frame (GCRS axes, metres). The
  // precession and nutation are taken at frameUtc: moments that share one differ smoothly, as
  // a rate taken from them must.
  void CelestialSight(double utcSeconds, double frameUtc, double sightM[3]) const;
  double LatitudeRad() const { return latRad_; }

 private:
  double latRad_;
  double lonRad_;
  double xyzM_[3];
  double up_[3];  // the station's zenith, Earth-fixed
};

}  // namespace lunecho::plan
