// Position decoding and the grid locator.
#include "position/position.h"

#include <algorithm>
#include <cmath>

#include "platform/machine/numtext.h"
#include "position/locator.h"
#include "position/nmea.h"

namespace fixloc {

PositionRecord PositionFix;

namespace {

// A piece that is not entirely a number converts to 0, without complaint.
Real RealOf(std::string_view piece) {
  double value = 0;
  return pc::ParseReal(piece, value) ? value : 0.0;
}

std::int16_t IntegerOf(std::string_view piece) {
  std::int16_t value = 0;
  return pc::ParseInt16(piece, value) ? value : std::int16_t{0};
}

std::string FirstCharacter(std::string_view field) {
  return std::string(field.substr(0, 1));
}

// Values come from the receiver unchecked; far outside any angle they are held at the 16-bit
// range instead of overflowing the conversion.
int TruncatedToInt16(Real x) {
  const Real t = std::trunc(x);
  if (!(t > -32768.0))
    return -32768;
  if (t > 32767.0)
    return 32767;
  return static_cast<int>(t);
}
// Degrees as the first `degreeDigits` characters, minutes (with fraction) as the rest.
void SplitAngle(std::string_view field, std::size_t degreeDigits, std::int16_t& degrees,
                std::int16_t& minutes, Real& seconds) {
  degrees = IntegerOf(field.substr(0, degreeDigits));
  const Real m = field.size() > degreeDigits ? RealOf(field.substr(degreeDigits)) : 0.0;
  seconds = (m - std::trunc(m)) * 60.0;
  minutes = static_cast<std::int16_t>(TruncatedToInt16(m));
}

// The position from a GGA's texts, as DecodeGga fills it.
void DecodePosition(const GgaRecord& gga, PositionRecord& fix) {
  SplitAngle(gga.latitude, 2, fix.LatDegrees, fix.LatMinutes, fix.LatSeconds);
  fix.LatHemisphere = FirstCharacter(gga.latHemisphere);
  fix.Latitude = fix.LatDegrees + fix.LatMinutes / 60.0 + fix.LatSeconds / 3600.0;
  if (fix.LatHemisphere == "S")
    fix.Latitude = -fix.Latitude;

  SplitAngle(gga.longitude, 3, fix.LonDegrees, fix.LonMinutes, fix.LonSeconds);
  fix.LonHemisphere = FirstCharacter(gga.lonHemisphere);
  fix.Longitude = fix.LonDegrees + fix.LonMinutes / 60.0 + fix.LonSeconds / 3600.0;
  if (fix.LonHemisphere == "E")
    fix.Longitude = -fix.Longitude;

  fix.Elevation = RealOf(gga.altitude);
  fix.ElevationUnit = FirstCharacter(gga.altitudeUnit);
  fix.Locator = LocatorOf(fix, 6);
}

}  // namespace

std::string GridSquare(Real lat, Real lon) {
  return ExtendedGridSquare(lat, lon, 6);
}

ElevationReport ReportElevation(const PositionRecord& fix) {
  if (fix.ElevationUnit == "M")
    return {fix.Elevation, "meters"};
  return {fix.Elevation / 1.66, "feet"};
}

namespace {

// ddmm.mmm (degreeDigits 2) or dddmm.mmm (3): digits, then optionally a point and digits.
bool WellFormedAngle(std::string_view field, std::size_t degreeDigits) {
  const std::size_t point = field.find('.');
  const std::string_view whole = field.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : field.substr(point + 1);
  auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return whole.size() == degreeDigits + 2 && digits(whole) && digits(fraction) &&
         (point == std::string_view::npos || !fraction.empty());
}

GgaRefusal RefusalOf(const GgaRecord& gga) {
  const std::string_view quality = gga.quality;
  if (quality == "0")
    return GgaRefusal::kNoFix;
  if (quality.size() != 1 || quality[0] < '1' || quality[0] > '7')
    return GgaRefusal::kQuality;
  if (!WellFormedAngle(gga.latitude, 2) || !WellFormedAngle(gga.longitude, 3))
    return GgaRefusal::kAngleForm;
  if ((gga.latHemisphere != "N" && gga.latHemisphere != "S") ||
      (gga.lonHemisphere != "E" && gga.lonHemisphere != "W"))
    return GgaRefusal::kHemisphere;
  // Some receivers leave the altitude empty; one that is there must be a number.
  double value = 0;
  if (!gga.altitude.empty() && !pc::ParseReal(gga.altitude, value))
    return GgaRefusal::kAltitude;
  const PositionRecord& fix = gga.position;
  if (fix.LatMinutes >= 60 || fix.LonMinutes >= 60)
    return GgaRefusal::kMinutes;
  if (std::fabs(fix.Latitude) > 90.0 || std::fabs(fix.Longitude) > 180.0)
    return GgaRefusal::kBeyondTheGrid;
  if (!IsPlausiblePosition(fix))
    return GgaRefusal::kElevation;
  return GgaRefusal::kNone;
}

}  // namespace

GgaRecord ReadGga(std::string_view sentence) {
  const NmeaFields fields(sentence);
  GgaRecord gga;
  gga.time = fields[1];
  gga.latitude = fields[2];
  gga.latHemisphere = fields[3];
  gga.longitude = fields[4];
  gga.lonHemisphere = fields[5];
  gga.quality = fields[6];
  gga.satellites = fields[7];
  gga.hdop = fields[8];
  gga.altitude = fields[9];
  gga.altitudeUnit = fields[10];
  DecodePosition(gga, gga.position);
  gga.refusal = RefusalOf(gga);
  return gga;
}

void DecodeGga(std::string_view sentence, PositionRecord& fix) {
  fix = ReadGga(sentence).position;
}

GgaRefusal WhyGgaIsRefused(std::string_view sentence) {
  return ReadGga(sentence).refusal;
}

const char* GgaRefusalText(GgaRefusal refusal) {
  switch (refusal) {
    case GgaRefusal::kNone:
      return "";
    case GgaRefusal::kNoFix:
      return "no fix (fix quality 0: the receiver is still searching)";
    case GgaRefusal::kQuality:
      return "a fix quality other than 1 to 7 (8 is a simulation)";
    case GgaRefusal::kAngleForm:
      return "a latitude or longitude that is not ddmm.mmm or dddmm.mmm";
    case GgaRefusal::kHemisphere:
      return "a hemisphere letter missing or other than N, S, E or W";
    case GgaRefusal::kAltitude:
      return "an altitude that is not a number";
    case GgaRefusal::kMinutes:
      return "minutes of 60 or more";
    case GgaRefusal::kBeyondTheGrid:
      return "a latitude over 90 or a longitude over 180 degrees";
    case GgaRefusal::kElevation:
      return "an elevation more than 100 km from the sea";
    case GgaRefusal::kChecksum:
      return "its checksum does not match (characters lost or changed on the line)";
  }
  return "";
}

bool GgaHasFix(std::string_view sentence) {
  return WhyGgaIsRefused(sentence) == GgaRefusal::kNone;
}

bool IsPlausiblePosition(const PositionRecord& fix) {
  return fix.LatMinutes < 60 && fix.LonMinutes < 60 && std::fabs(fix.Latitude) <= 90.0 &&
         std::fabs(fix.Longitude) <= 180.0 && std::isfinite(fix.Elevation) &&
         std::fabs(fix.Elevation) <= MaxElevation;
}

}  // namespace fixloc
