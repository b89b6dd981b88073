// The report for scripts.
#include "position/jsonreport.h"

#include <cstdio>

#include "platform/machine/numtext.h"
#include "position/locator.h"
#include "position/position.h"

namespace fixloc {

namespace {

constexpr const char* kNull = "null";

// Decimals of a number's text ("3855.4300" has 4).
int DecimalsOf(std::string_view text) {
  const std::size_t point = text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A number field as JSON (a GGA may write "06" or "00275", which JSON does not), null when empty
// or not a number.
std::string NumberField(std::string_view field) {
  double value = 0;
  if (field.empty() || !pc::ParseReal(field, value))
    return kNull;
  return Fixed(value, DecimalsOf(field));
}

// ddmm.mmm or dddmm.mmm and its hemisphere as signed degrees; the minutes' last digit kept (a
// digit of the minutes is about 1/60 of one of the degrees, so three more digits keep it).
std::string Degrees(std::string_view field, std::size_t degreeDigits, std::string_view hemisphere,
                    char negative) {
  double minutes = 0;
  std::int16_t degrees = 0;
  if (field.size() <= degreeDigits || !pc::ParseInt16(field.substr(0, degreeDigits), degrees) ||
      !pc::ParseReal(field.substr(degreeDigits), minutes))
    return kNull;
  double value = degrees + minutes / 60.0;
  if (hemisphere.size() == 1 && hemisphere[0] == negative)
    value = -value;
  return Fixed(value, DecimalsOf(field) + 3);
}

std::string Elevation(std::string_view value, std::string_view unit) {
  double number = 0;
  if (value.empty() || !pc::ParseReal(value, number))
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
  PositionRecord fix;
  if (known)
    DecodeGga(s, fix);
  add("lat", known ? Degrees(SentenceField(s, 2), 2, SentenceField(s, 3), 'S') : kNull);
  add("lon", known ? Degrees(SentenceField(s, 4), 3, SentenceField(s, 5), 'W') : kNull);
  add("elevation_m", known ? Elevation(SentenceField(s, 9), SentenceField(s, 10)) : kNull);
  for (const int characters : {6, 8, 10}) {
    const std::string key = characters == 6 ? "locator" : "locator" + std::to_string(characters);
    add(key.c_str(), known ? JsonString(LocatorOf(fix, characters)) : kNull);
  }
  add("quality", known ? NumberField(SentenceField(s, 6)) : kNull);
  add("satellites", known ? NumberField(SentenceField(s, 7)) : kNull);
  add("hdop", known ? NumberField(SentenceField(s, 8)) : kNull);
  add("utc", known ? JsonString(SentenceField(s, 1)) : kNull);
  add("source", JsonString(report.source));
  add("sentence", known ? JsonString(s) : kNull);
  if (report.wsjtxAsked)
    add("wsjtx", report.wsjtxGrid ? JsonString(*report.wsjtxGrid) : kNull);
  if (!report.error.empty())
    add("error", JsonString(report.error));
  return out + "}\n";
}

}  // namespace fixloc
