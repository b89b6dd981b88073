// The extended grid locator.
#include "position/locator.h"

#include <algorithm>
#include <cmath>

namespace fixloc {

namespace {

constexpr Real kSubsquareLonDegrees = 2.0 / 24.0;
constexpr Real kSubsquareLatDegrees = 1.0 / 24.0;

// Where in [0, 1) of its cell a coordinate lies, held inside it.
Real Inside(Real offset, Real size) {
  return std::clamp(offset / size, 0.0, std::nextafter(1.0, 0.0));
}

int Part(Real fraction, int parts) {
  return std::min(static_cast<int>(fraction * parts), parts - 1);
}

}  // namespace

std::string ExtendedGridSquare(Real latitude, Real longitude, int characters) {
  std::string locator = GridSquare(latitude, longitude);
  if (characters <= 6)
    return locator;
  // The south-west corner of the subsquare the six characters name, east positive.
  const Real west = (locator[0] - 'A') * 20.0 - 180.0 + (locator[2] - '0') * 2.0 +
                    (locator[4] - 'A') * kSubsquareLonDegrees;
  const Real south = (locator[1] - 'A') * 10.0 - 90.0 + (locator[3] - '0') +
                     (locator[5] - 'A') * kSubsquareLatDegrees;
  Real x = Inside(-longitude - west, kSubsquareLonDegrees);
  Real y = Inside(latitude - south, kSubsquareLatDegrees);
  for (int length = 8; length <= characters && length <= 10; length += 2) {
    const bool digits = length == 8;
    const int parts = digits ? 10 : 24;
    const int px = Part(x, parts);
    const int py = Part(y, parts);
    locator += static_cast<char>((digits ? '0' : 'A') + px);
    locator += static_cast<char>((digits ? '0' : 'A') + py);
    x = x * parts - px;
    y = y * parts - py;
  }
  return locator;
}

}  // namespace fixloc
