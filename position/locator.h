// The grid locator, from the position as fixloc writes it: six characters (field, square,
// subsquare), eight with the extended square (two digits) and ten with its subdivision (two
// letters), for a reader that wants the position closer than a subsquare's 5 by 2.5 minutes.
#pragma once

#include <cstdint>
#include <string>

#include "position/position.h"

namespace fixloc {

// Hundredths of an arc second, as VHFQTH.DAT writes an angle: the seconds rounded to two decimals
// (halves away from zero), so that seconds which round to 60 count in the next minute.
std::int64_t WrittenHundredths(std::int16_t degrees, std::int16_t minutes, Real seconds);

// The locator of `characters` (6, 8 or 10) for a position in hundredths of an arc second, north
// and east positive. Each pair is the cell the position lies in, counted exactly: a point on an
// edge belongs to the cell north or east of it, one a hundredth of a second south or west of it
// to the cell there. The grid's edges hold: the north pole is in the top row, 180 degrees east is
// 180 west, and a position beyond either is held at that edge.
std::string LocatorOfHundredths(std::int64_t north, std::int64_t east, int characters);

// The locator of a decoded position as its outputs write it (the location file's seconds).
std::string LocatorOf(const PositionRecord& fix, int characters);

// The locator of signed degrees (north and west positive, as fixloc keeps them), rounded to
// hundredths of an arc second.
std::string ExtendedGridSquare(Real latitude, Real longitude, int characters);

}  // namespace fixloc
