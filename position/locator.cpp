// The grid locator, counted in whole units so that no edge is blurred by rounding.
#include "position/locator.h"

#include <algorithm>
#include <cmath>

#include "platform/machine/numtext.h"

namespace fixloc {

namespace {

// 1/200 of an arc second: the smallest cell (0.625 by 1.25 seconds) and a written hundredth of a
// second are both whole numbers of it.
constexpr std::int64_t kUnitsPerHundredth = 2;
constexpr std::int64_t kUnitsPerDegree = 360000 * kUnitsPerHundredth;

struct Division {
  std::int64_t lonUnits, latUnits;  // the cell's size
  char first;                       // its first character
};
// Fields of 20 by 10 degrees, squares of 2 by 1, subsquares of 5 by 2.5 minutes, extended
// squares of 30 by 15 seconds, their subdivisions 1.25 by 0.625 seconds.
constexpr Division kDivisions[] = {
    {20 * kUnitsPerDegree, 10 * kUnitsPerDegree, 'A'},
    {2 * kUnitsPerDegree, kUnitsPerDegree, '0'},
    {2 * kUnitsPerDegree / 24, kUnitsPerDegree / 24, 'A'},
    {2 * kUnitsPerDegree / 240, kUnitsPerDegree / 240, '0'},
    {2 * kUnitsPerDegree / 5760, kUnitsPerDegree / 5760, 'A'},
};

// Degrees to hundredths of a second, held well inside the 64-bit range whatever comes.
std::int64_t Hundredths(Real degrees) {
  if (!(std::fabs(degrees) < 1e6))
    return degrees > 0 ? 360000LL * 1000000 : -360000LL * 1000000;
  return std::llround(degrees * 360000.0);
}

}  // namespace

std::int64_t WrittenHundredths(std::int16_t degrees, std::int16_t minutes, Real seconds) {
  double written = 0;
  if (!std::isfinite(seconds) || !pc::ParseReal(pc::FormatFixed(seconds, 0, 2), written))
    written = 0;
  return degrees * 360000LL + minutes * 6000LL + std::llround(written * 100.0);
}

std::string LocatorOfHundredths(std::int64_t north, std::int64_t east, int characters) {
  // From the south pole and from 180 degrees west.
  std::int64_t y = (north + 90 * 360000LL) * kUnitsPerHundredth;
  std::int64_t x = (east + 180 * 360000LL) * kUnitsPerHundredth;
  y = std::clamp<std::int64_t>(y, 0, 180 * kUnitsPerDegree - 1);
  if (x < 0 || x >= 360 * kUnitsPerDegree)
    x = 0;
  std::string locator;
  const int pairs = std::clamp(characters / 2, 1, 5);
  for (int i = 0; i < pairs; ++i) {
    const Division& d = kDivisions[i];
    const std::int64_t column = x / d.lonUnits;
    const std::int64_t row = y / d.latUnits;
    locator += static_cast<char>(d.first + column);
    locator += static_cast<char>(d.first + row);
    x -= column * d.lonUnits;
    y -= row * d.latUnits;
  }
  return locator;
}

std::string LocatorOf(const PositionRecord& fix, int characters) {
  std::int64_t north = WrittenHundredths(fix.LatDegrees, fix.LatMinutes, fix.LatSeconds);
  std::int64_t west = WrittenHundredths(fix.LonDegrees, fix.LonMinutes, fix.LonSeconds);
  if (fix.LatHemisphere == "S")
    north = -north;
  if (fix.LonHemisphere == "E")
    west = -west;
  return LocatorOfHundredths(north, -west, characters);
}

std::string ExtendedGridSquare(Real latitude, Real longitude, int characters) {
  return LocatorOfHundredths(Hundredths(latitude), -Hundredths(longitude), characters);
}

}  // namespace fixloc
