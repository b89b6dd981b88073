// The report for scripts.
#include "position/jsonreport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/machine/numtext.h"
#include "position/locator.h"
#include "position/position.h"

namespace fixloc {

namespace {

// Builds the report as one JSON object on a single line. FormatScriptReport cuts the sentence into
// fields, and the helpers turn each into finished JSON text or null, so its add step only joins
// keys and values. The locators come from the decoded position instead of the raw fields. Without
// a sentence the position keys stay, holding null.
constexpr const char* kNull = "null";

// Decimals of a number's text ("3855.4300" has 4), at most kMostDecimals: beyond them a receiver
// says nothing it can measure, and the sentence keeps its text.
constexpr int kMostDecimals = 9;
int DecimalsOf(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos)
    return 0;
  const std::size_t digits = text.substr(point + 1).find_first_not_of("0123456789");
  const std::size_t count = digits == std::string_view::npos ? text.size() - point - 1 : digits;
  return static_cast<int>(std::min<std::size_t>(count, kMostDecimals));
}

// A finite value within the range of what its key can mean: the text has a bounded length.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What a number field can mean: from low to high, and a whole number where the field counts.
struct Range {
  double low, high;
  bool whole;
};
constexpr Range kQuality{0, 9, true};       // 0 no fix to 8 simulation
constexpr Range kSatellites{0, 255, true};  // in use, of every system in the sky
constexpr Range kHdop{0, 100, false};       // receivers write 99.9 or so for "unknown"

// A number field as JSON (a GGA may write "06" or "00275", which JSON does not), null when empty,
// not a number, or outside what the field can mean (1e300 satellites).
std::string NumberField(std::string_view field, Range range) {
  double value = 0;
  if (field.empty() || !pc::ParseReal(field, value) || !(value >= range.low) ||
      !(value <= range.high) || (range.whole && value != std::trunc(value)))
    return kNull;
  return Fixed(value, range.whole ? 0 : DecimalsOf(field));
}

// ddmm.mmm or dddmm.mmm and its hemisphere as signed degrees; the minutes' last digit kept (a
// digit of the minutes is about 1/60 of one of the degrees, so three more digits keep it). Null
// beyond the poles or the antimeridian, or for minutes of 60 and more.
std::string Degrees(std::string_view field, std::size_t degreeDigits, std::string_view hemisphere,
                    char negative, double most) {
  double minutes = 0;
  std::int16_t degrees = 0;
  if (field.size() <= degreeDigits || !pc::ParseInt16(field.substr(0, degreeDigits), degrees) ||
      !pc::ParseReal(field.substr(degreeDigits), minutes) || !(minutes >= 0 && minutes < 60) ||
      degrees < 0)
    return kNull;
  double value = degrees + minutes / 60.0;
  if (value > most)
    return kNull;
  if (hemisphere.size() == 1 && hemisphere[0] == negative)
    value = -value;
  return Fixed(value, DecimalsOf(field) + 3);
}

// Within MaxElevation of the sea, up or down, in the sentence's unit.
std::string Elevation(std::string_view value, std::string_view unit) {
  double number = 0;
  if (value.empty() || !pc::ParseReal(value, number) || !(std::fabs(number) <= MaxElevation))
    return kNull;
  if (unit == "M")
    return Fixed(number, DecimalsOf(value));
  if (unit == "F")
    return Fixed(number * 0.3048, DecimalsOf(value) + 1);
  return kNull;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      // The quote or backslash itself follows its escape.
      out += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string FormatScriptReport(const ScriptReport& report) {
  const std::string_view s = report.sentence;
  const bool known = !s.empty();
  std::string out = "{";
  auto add = [&out](const char* key, const std::string& value) {
    if (out.size() > 1)
      out += ",";
    out += JsonString(key) + ":" + value;
  };
  // The sentence's fields, once, at the receiver's own precision.
  const GgaRecord gga = known ? ReadGga(s) : GgaRecord{};
  add("lat", known ? Degrees(gga.latitude, 2, gga.latHemisphere, 'S', 90) : kNull);
  add("lon", known ? Degrees(gga.longitude, 3, gga.lonHemisphere, 'W', 180) : kNull);
  add("elevation_m", known ? Elevation(gga.altitude, gga.altitudeUnit) : kNull);
  for (const int characters : {6, 8, 10}) {
    const std::string key = characters == 6 ? "locator" : "locator" + std::to_string(characters);
    add(key.c_str(), known ? JsonString(LocatorOf(gga.position, characters)) : kNull);
  }
  add("quality", known ? NumberField(gga.quality, kQuality) : kNull);
  add("satellites", known ? NumberField(gga.satellites, kSatellites) : kNull);
  add("hdop", known ? NumberField(gga.hdop, kHdop) : kNull);
  const std::string_view ggaTime = gga.time;
  const std::optional<ReceiverUtc> utc = ReceiverTime(ggaTime, report.clock);
  add("utc", utc ? JsonString(IsoUtc(*utc, ggaTime)) : kNull);
  add("utc_date", utc ? JsonString(utc->dateFromRmc ? "RMC" : "system") : kNull);
  add("gga_utc", known ? JsonString(ggaTime) : kNull);
  const std::optional<double> offset = ClockOffsetSeconds(ggaTime, report.clock);
  add("clock_offset_s", offset ? Fixed(*offset, 2) : kNull);
  add("source", JsonString(report.source));
  add("sentence", known ? JsonString(s) : kNull);
  if (report.wsjtxAsked)
    add("wsjtx", report.wsjtxGrid ? JsonString(*report.wsjtxGrid) : kNull);
  if (report.js8callAsked)
    add("js8call", report.js8callGrid ? JsonString(*report.js8callGrid) : kNull);
  if (!report.error.empty())
    add("error", JsonString(report.error));
  return out + "}\n";
}

}  // namespace fixloc
