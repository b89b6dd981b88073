// What lies behind and beside the moon: the sun's angle from it, the sky's brightness at its place
// (the data set's Sky temperature, or an all-sky map at 408 MHz scaled to the data set's
// frequency) and the echo's degradation against perigee and a cold sky.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "plan/echo.h"
#include "plan/ephemeris.h"

namespace lunecho::plan {

// The angle between the sun's and the moon's centres seen from the station (degrees).
double SunAngleDeg(const Observer& observer, double utc);
// Under this angle the sun's noise reaches the antenna.
inline constexpr double SunNearDeg = 15;

struct GalacticPlace {
  double longitudeDeg = 0;
  double latitudeDeg = 0;
};
// The moon's place seen from the station in galactic coordinates (ERFA's eraIcrs2g).
GalacticPlace MoonGalactic(const Observer& observer, double utc);

// A brightness temperature at 408 MHz at another frequency: (T - 2.7)(408 / f)^2.55 + 2.7 K, the
// galaxy's synchrotron spectrum above the cosmic background.
inline constexpr double SkySpectralIndex = 2.55;
double SkyAtFrequencyK(double t408K, double frequencyMHz);
// WSJT-X's cold sky, 13 K at 408 MHz scaled by (408 / f)^2.6.
double ColdSkyK(double frequencyMHz);
// WSJT-X's perigee for the degradation.
inline constexpr double DegradationPerigeeKm = 356903;
// The echo's loss against one from DegradationPerigeeKm with a cold sky behind the moon:
// -10 log10((sky + Tsys) / (cold + Tsys)) - 40 log10(d / 356903 km), Tsys the data set's system
// temperature without the sky (WSJT-X takes a fixed 80 K there).
double DegradationDb(const EchoSet& set, double skyK, double distanceKm);

// An all-sky map in HEALPix FITS (a binary table, RING or NESTED, galactic coordinates, in K or
// mK), read where a pixel is asked for.
class SkyMap {
 public:
  // The map in the file, or nothing with why it is no such map.
  static std::optional<SkyMap> Open(const std::string& path, std::string& why);
  SkyMap(SkyMap&& other) noexcept;
  SkyMap& operator=(SkyMap&&) = delete;
  ~SkyMap();
  // The brightness (K) of the pixel holding the place; nothing for a pixel the map has not seen.
  std::optional<double> BrightnessK(const GalacticPlace& place) const;
  std::int64_t Nside() const { return nside_; }
  bool Nested() const { return nested_; }

 private:
  SkyMap() = default;
  double PixelK(std::int64_t pixel) const;

  const unsigned char* data_ = nullptr;  // the whole file, mapped
  std::size_t size_ = 0;
  std::size_t tableStart_ = 0;
  std::size_t rowBytes_ = 0;
  std::int64_t perRow_ = 1;  // values of the first column in a row
  char type_ = 'E';          // E float, D double, J int32, I int16, K int64
  int typeBytes_ = 4;
  double scale_ = 1, zero_ = 0;  // TSCAL1, TZERO1, and mK to K
  std::int64_t nside_ = 0;
  bool nested_ = false;
};

// The pixel of a HEALPix map of nside holding the direction (theta from the north pole, phi east,
// radians), in RING or NESTED order (Gorski et al. 2005, ApJ 622, 759).
std::int64_t HealpixPixel(std::int64_t nside, bool nested, double theta, double phi);

}  // namespace lunecho::plan
