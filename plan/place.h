// The station's place as the command line or fixloc's location file gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plan/ephemeris.h"

namespace lunecho::plan {

// The centre of the cell of a Maidenhead locator of 4, 6, 8 or 10 characters (field A-R, square
// 0-9, subsquare A-X, extended square 0-9, extended subsquare A-X; letters in either case), at
// elevation 0. Nothing for anything else.
std::optional<GroundPosition> PositionOfLocator(std::string_view locator);

// The six-character locator of a position (field and subsquare letters in upper case). A point on
// a cell's edge belongs to the cell east or north of it.
std::string LocatorOf(double latitudeDeg, double longitudeDeg);

// The elevations a station can have, in metres: the shore of the Dead Sea is at -430 m, and 100 km
// is where space begins.
inline constexpr double LowestElevationM = -500;
inline constexpr double HighestElevationM = 100000;

// "LAT,LON" or "LAT,LON,ELEV_M": decimal degrees, north and east positive, or with a hemisphere
// letter behind the number (48.1348N,11.575E); elevation in metres, from LowestElevationM to
// HighestElevationM. Nothing for anything else or a place off the globe.
std::optional<GroundPosition> PositionOfCoordinates(std::string_view text);

// The one line of VHFQTH.DAT as fixloc writes it: latitude degrees, minutes, seconds and
// hemisphere letter, longitude degrees, minutes and seconds, the elevation, the constant 2, the
// longitude's hemisphere letter and the six-character locator, separated by blanks (a right-aligned
// field can stand behind several). fixloc writes no line end; one is allowed. Both hemisphere
// letters are required, the elevation must be one that --at takes, and the locator a locator (it
// may still name another cell than the coordinates: LocatorMatches). Nothing for anything else,
// with why in `why` (the line is not as fixloc writes it: "").
struct LocationLine {
  GroundPosition position;
  std::string locator;
};
std::optional<LocationLine> ParseLocationLine(std::string_view text, std::string* why = nullptr);

// Whether the six-character locator's cell holds the position (within the rounding of the
// seconds fixloc writes).
bool LocatorMatches(std::string_view locator, const GroundPosition& position);

}  // namespace lunecho::plan
