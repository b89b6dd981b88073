#include "plan/place.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace lunecho::plan {
namespace {

// The pairs of a locator, each with its letters or digits and the size of one step in degrees of
// longitude; latitude steps are half as large.
struct LocatorPair {
  char first;
  int count;
  double lonStepDeg;
};
// Each step is the one before it divided by its own count (20 / 10 = 2, then 2 / 24), so the cells
// of a pair exactly fill one cell of the pair before. 18 fields of 20 degrees span the 360 of
// longitude and, halved, the 180 of latitude.
constexpr LocatorPair kPairs[] = {{'A', 18, 20.0},
                                  {'0', 10, 2.0},
                                  {'A', 24, 2.0 / 24},
                                  {'0', 10, 2.0 / 240},
                                  {'A', 24, 2.0 / 5760}};
constexpr int kPairCount = 5;

// from_chars stops at the first character it cannot use, so the test against end refuses "12x";
// isfinite refuses "inf" and "nan", which from_chars accepts.
bool ParseNumber(std::string_view text, double& value) {
  if (text.empty() || text.front() == '+')
    return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool AllDigits(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// A fixed-point number as fixloc writes it: digits, optionally a point and more digits.
bool IsFixedPoint(std::string_view text, bool signAllowed) {
  if (signAllowed && !text.empty() && text.front() == '-')
    text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos)
    return AllDigits(text);
  return AllDigits(text.substr(0, point)) && AllDigits(text.substr(point + 1));
}

// Empty parts are kept: "a,,b" gives three, and an empty text gives one. The callers rely on this
// or drop the empty ones themselves.
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos)
      return parts;
    start = at + 1;
  }
}

// A coordinate with an optional hemisphere letter behind it; the letter of the other sign makes it
// negative.
bool ParseCoordinate(std::string_view text, char positive, char negative, double limit,
                     double& value) {
  double sign = 1;
  if (!text.empty()) {
    // Upper case first, so "48.1n" and "48.1N" read alike. "11.5W" becomes 11.5 with sign -1,
    // hence -11.5.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == positive || last == negative) {
      sign = last == negative ? -1 : 1;
      text.remove_suffix(1);
      if (!text.empty() && text.front() == '-')
        return false;  // a sign and a letter together say it twice
    }
  }
  if (!ParseNumber(text, value))
    return false;
  value *= sign;
  return std::fabs(value) <= limit;
}

}  // namespace

std::optional<GroundPosition> PositionOfLocator(std::string_view locator) {
  if (locator.size() < 4 || locator.size() > 10 || locator.size() % 2 != 0)
    return std::nullopt;
  double lon = -180, lat = -90;
  const int pairs = static_cast<int>(locator.size() / 2);
  for (int i = 0; i < pairs; ++i) {
    const LocatorPair& pair = kPairs[i];
    for (int axis = 0; axis < 2; ++axis) {
      const char c =
          static_cast<char>(std::toupper(static_cast<unsigned char>(locator[2 * i + axis])));
      // A character below the pair's first gives a negative index and one beyond its alphabet
      // gives at least count, so this one range test covers letters and digits.
      const int index = c - pair.first;
      if (index < 0 || index >= pair.count)
        return std::nullopt;
      if (axis == 0)
        lon += index * pair.lonStepDeg;
      else
        lat += index * pair.lonStepDeg / 2;
    }
  }
  // The sums so far name the cell's south-west corner; half a cell is added on each axis. JN58 has
  // its corner at 10 E, 48 N and, with a last step of 2, its centre at 11 E, 48.5 N.
  const double lastStep = kPairs[pairs - 1].lonStepDeg;
  GroundPosition position;
  position.longitudeDeg = lon + lastStep / 2;
  position.latitudeDeg = lat + lastStep / 4;
  return position;
}

// Needs a latitude within 90 and a longitude within 180 degrees of zero. 48.1348, 11.575 is
// shifted to 138.1348, 191.575, whose indices 9 and 13, 5 and 8, 18 and 3 spell JN58SD.
std::string LocatorOf(double latitudeDeg, double longitudeDeg) {
  double lon = longitudeDeg + 180, lat = latitudeDeg + 90;
  std::string locator;
  for (int i = 0; i < 3; ++i) {
    const LocatorPair& pair = kPairs[i];
    // The cap matters at the far edges: longitude 180 gives 360 / 20 = 18, one past the last
    // field. It is held at 17, and the remainder is then capped in the later pairs too, so the
    // north pole at 180 E is RR99XX.
    const int lonIndex =
        std::min(pair.count - 1, static_cast<int>(std::floor(lon / pair.lonStepDeg)));
    const int latIndex =
        std::min(pair.count - 1, static_cast<int>(std::floor(lat / (pair.lonStepDeg / 2))));
    locator += static_cast<char>(pair.first + lonIndex);
    locator += static_cast<char>(pair.first + latIndex);
    lon -= lonIndex * pair.lonStepDeg;
    lat -= latIndex * pair.lonStepDeg / 2;
  }
  return locator;
}

std::optional<GroundPosition> PositionOfCoordinates(std::string_view text) {
  const std::vector<std::string_view> parts = SplitOn(text, ',');
  if (parts.size() < 2 || parts.size() > 3)
    return std::nullopt;
  GroundPosition position;
  if (!ParseCoordinate(parts[0], 'N', 'S', 90, position.latitudeDeg) ||
      !ParseCoordinate(parts[1], 'E', 'W', 180, position.longitudeDeg))
    return std::nullopt;
  if (parts.size() == 3 &&
      (!ParseNumber(parts[2], position.elevationM) || position.elevationM < LowestElevationM ||
       position.elevationM > HighestElevationM))
    return std::nullopt;
  return position;
}

std::optional<LocationLine> ParseLocationLine(std::string_view text, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  reason.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::string_view field : SplitOn(text, ' ')) {
    if (!field.empty())
      fields.push_back(field);
  }
  // A hemisphere letter fixloc did not receive leaves its field empty: the side of the globe is
  // then not known, and guessing it would put the station on the wrong one.
  std::size_t next = 0;
  auto take = [&]() { return next < fields.size() ? fields[next++] : std::string_view{}; };
  auto letter = [&](char a, char b) {
    if (next < fields.size() && fields[next].size() == 1 &&
        (fields[next][0] == a || fields[next][0] == b))
      return fields[next++][0];
    return '\0';
  };

  double latDeg, latMin, latSec, lonDeg, lonMin, lonSec, elevation;
  const std::string_view latDegText = take(), latMinText = take(), latSecText = take();
  const char latHemisphere = letter('N', 'S');
  const std::string_view lonDegText = take(), lonMinText = take(), lonSecText = take();
  const std::string_view elevationText = take(), constantText = take();
  const char lonHemisphere = letter('E', 'W');
  const std::string_view locator = take();
  if (latHemisphere == '\0' || lonHemisphere == '\0') {
    // Only a line that is otherwise whole is said to lack a letter.
    if (next == fields.size() && constantText == "2" && locator.size() == 6)
      reason = "a hemisphere letter (N or S, E or W) is missing";
    return std::nullopt;
  }
  if (next != fields.size() || !AllDigits(latDegText) || !AllDigits(latMinText) ||
      !AllDigits(lonDegText) || !AllDigits(lonMinText) || !IsFixedPoint(latSecText, false) ||
      !IsFixedPoint(lonSecText, false) || !IsFixedPoint(elevationText, true) ||
      constantText != "2" || locator.size() != 6)
    return std::nullopt;
  for (const char c : locator) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  ParseNumber(latDegText, latDeg);
  ParseNumber(latMinText, latMin);
  ParseNumber(latSecText, latSec);
  ParseNumber(lonDegText, lonDeg);
  ParseNumber(lonMinText, lonMin);
  ParseNumber(lonSecText, lonSec);
  ParseNumber(elevationText, elevation);
  if (latMin >= 60 || lonMin >= 60 || latSec >= 60 || lonSec >= 60)
    return std::nullopt;
  LocationLine line;
  line.position.latitudeDeg = latDeg + latMin / 60 + latSec / 3600;
  line.position.longitudeDeg = lonDeg + lonMin / 60 + lonSec / 3600;
  if (line.position.latitudeDeg > 90 || line.position.longitudeDeg > 180)
    return std::nullopt;
  if (latHemisphere == 'S')
    line.position.latitudeDeg = -line.position.latitudeDeg;
  if (lonHemisphere == 'W')
    line.position.longitudeDeg = -line.position.longitudeDeg;
  if (elevation < LowestElevationM || elevation > HighestElevationM) {
    reason = "an elevation of " + std::string(elevationText) + " m is not one a station can have";
    return std::nullopt;
  }
  line.position.elevationM = elevation;
  line.locator = std::string(locator);
  if (!PositionOfLocator(line.locator)) {
    reason = "\"" + line.locator + "\" is not a locator";
    return std::nullopt;
  }
  return line;
}

bool LocatorMatches(std::string_view locator, const GroundPosition& position) {
  // The seconds are written to 0.01": a position on a cell's edge may fall either side of it.
  constexpr double kSlackDeg = 0.01 / 3600;
  const std::optional<GroundPosition> centre = PositionOfLocator(locator);
  if (!centre || locator.size() != 6)
    return false;
  const double halfLonDeg = kPairs[2].lonStepDeg / 2;
  return std::fabs(position.longitudeDeg - centre->longitudeDeg) <= halfLonDeg + kSlackDeg &&
         std::fabs(position.latitudeDeg - centre->latitudeDeg) <= halfLonDeg / 2 + kSlackDeg;
}

}  // namespace lunecho::plan
