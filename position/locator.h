// The grid locator beyond its six characters: the extended square (two digits, 8 characters)
// and its subdivision (two letters, 10 characters), for a reader that wants the position closer
// than a subsquare's 5 by 2.5 minutes.
#pragma once

#include <string>

#include "position/position.h"

namespace fixloc {

// GridSquare of the position, extended to `characters` (6, 8 or 10). The first six are always
// GridSquare's own; the extension places the position inside the subsquare they name (a square of
// 10 by 10, then 24 by 24), so a position that GridSquare puts on the far side of a cell's edge
// gets the extension nearest to it within that cell.
std::string ExtendedGridSquare(Real latitude, Real longitude, int characters);

}  // namespace fixloc
