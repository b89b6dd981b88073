// Position decoding and the grid locator.
#include "position/position.h"

#include <algorithm>
#include <cmath>

#include "platform/machine/numtext.h"
#include "position/locator.h"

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

}  // namespace

std::string_view SentenceField(std::string_view sentence, int index) {
  const std::size_t star = sentence.find('*');
  if (star != std::string_view::npos)
    sentence = sentence.substr(0, star);
  for (int i = 0; i < index; ++i) {
    const std::size_t comma = sentence.find(',');
    if (comma == std::string_view::npos)
      return {};
    sentence.remove_prefix(comma + 1);
  }
  return sentence.substr(0, sentence.find(','));
}

void DecodeGga(std::string_view sentence, PositionRecord& fix) {
  SplitAngle(SentenceField(sentence, 2), 2, fix.LatDegrees, fix.LatMinutes, fix.LatSeconds);
  fix.LatHemisphere = FirstCharacter(SentenceField(sentence, 3));
  fix.Latitude = fix.LatDegrees + fix.LatMinutes / 60.0 + fix.LatSeconds / 3600.0;
  if (fix.LatHemisphere == "S")
    fix.Latitude = -fix.Latitude;

  SplitAngle(SentenceField(sentence, 4), 3, fix.LonDegrees, fix.LonMinutes, fix.LonSeconds);
  fix.LonHemisphere = FirstCharacter(SentenceField(sentence, 5));
  fix.Longitude = fix.LonDegrees + fix.LonMinutes / 60.0 + fix.LonSeconds / 3600.0;
  if (fix.LonHemisphere == "E")
    fix.Longitude = -fix.Longitude;

  fix.Elevation = RealOf(SentenceField(sentence, 9));
  fix.ElevationUnit = FirstCharacter(SentenceField(sentence, 10));
  fix.Locator = LocatorOf(fix, 6);
}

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

}  // namespace

GgaRefusal WhyGgaIsRefused(std::string_view sentence) {
  const std::string_view quality = SentenceField(sentence, 6);
  if (quality == "0")
    return GgaRefusal::kNoFix;
  if (quality.size() != 1 || quality[0] < '1' || quality[0] > '7')
    return GgaRefusal::kQuality;
  if (!WellFormedAngle(SentenceField(sentence, 2), 2) ||
      !WellFormedAngle(SentenceField(sentence, 4), 3))
    return GgaRefusal::kAngleForm;
  const std::string_view latHemisphere = SentenceField(sentence, 3);
  const std::string_view lonHemisphere = SentenceField(sentence, 5);
  if ((latHemisphere != "N" && latHemisphere != "S") ||
      (lonHemisphere != "E" && lonHemisphere != "W"))
    return GgaRefusal::kHemisphere;
  // Some receivers leave the altitude empty; one that is there must be a number.
  const std::string_view altitude = SentenceField(sentence, 9);
  double value = 0;
  if (!altitude.empty() && !pc::ParseReal(altitude, value))
    return GgaRefusal::kAltitude;
  PositionRecord fix;
  DecodeGga(sentence, fix);
  if (fix.LatMinutes >= 60 || fix.LonMinutes >= 60)
    return GgaRefusal::kMinutes;
  if (std::fabs(fix.Latitude) > 90.0 || std::fabs(fix.Longitude) > 180.0)
    return GgaRefusal::kBeyondTheGrid;
  if (!IsPlausiblePosition(fix))
    return GgaRefusal::kElevation;
  return GgaRefusal::kNone;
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
