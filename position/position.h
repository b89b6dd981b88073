// The decoded position of one fixloc run, the grid locator and the elevation shown on screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fixloc {

using Real = double;

// Longitude is west positive throughout fixloc (east negative), latitude north positive.
struct PositionRecord {
  std::int16_t LatDegrees = 0;
  std::int16_t LatMinutes = 0;
  Real LatSeconds = 0;
  std::string LatHemisphere;  // at most 1 character, as received
  Real Latitude = 0;
  std::int16_t LonDegrees = 0;
  std::int16_t LonMinutes = 0;
  Real LonSeconds = 0;
  std::string LonHemisphere;
  Real Longitude = 0;
  Real Elevation = 0;         // as received, in ElevationUnit
  std::string ElevationUnit;  // at most 1 character
  std::string Locator;        // 6 characters
};

// The run's single instance, filled by DecodeGga.
extern PositionRecord PositionFix;

// Six-character Maidenhead locator of (lat north positive, lon west positive), counted exactly from
// the position rounded to hundredths of an arc second (locator.h); DecodeGga's Locator is that of
// the position as the outputs write it.
std::string GridSquare(Real latitude, Real longitude);

struct ElevationReport {
  Real Value = 0;
  const char* UnitWord = "";
};
// "M" gives meters unchanged; any other unit is taken as feet by dividing by 1.66.
ElevationReport ReportElevation(const PositionRecord& fix);

// Highest elevation, up or down, taken as real (in the sentence's unit).
inline constexpr Real MaxElevation = 100000.0;
// Latitude at most 90 and longitude at most 180 degrees either way, minutes below 60, an elevation
// that is a finite number within MaxElevation.
bool IsPlausiblePosition(const PositionRecord& fix);

// Whether a GGA sentence (from "$" up to its "*") carries a usable position: fix quality 1 to 7,
// latitude and longitude as ddmm.mmm and dddmm.mmm (any number of decimals), hemispheres N/S and
// E/W, an altitude that is a number or empty, and a position that can exist
// (IsPlausiblePosition). Quality 0 (no fix), 8 (simulation), the empty sentences receivers send
// while searching, and fields garbled on the line (which the NMEA checksum cannot always tell) do
// not.
bool GgaHasFix(std::string_view sentence);

// Why GgaHasFix refuses a GGA sentence (kChecksum is the capture's own finding).
enum class GgaRefusal {
  kNone,
  kNoFix,
  kQuality,
  kAngleForm,
  kHemisphere,
  kAltitude,
  kMinutes,
  kBeyondTheGrid,
  kElevation,
  kChecksum,
};
inline constexpr int kGgaRefusalKinds = 10;
GgaRefusal WhyGgaIsRefused(std::string_view sentence);
// The reason in words, for the note on standard error.
const char* GgaRefusalText(GgaRefusal refusal);

// A GGA's fields, read once (the GGA decoder of nmea.h): their texts as received, for what keeps
// the receiver's own precision (the JSON report, the clock), the position DecodeGga fills from
// them, and whether they carry a usable fix (WhyGgaIsRefused).
struct GgaRecord {
  std::string time;  // hhmmss.ss
  std::string latitude;
  std::string latHemisphere;
  std::string longitude;
  std::string lonHemisphere;
  std::string quality;
  std::string satellites;
  std::string hdop;
  std::string altitude;
  std::string altitudeUnit;
  PositionRecord position;
  GgaRefusal refusal = GgaRefusal::kNone;
};
GgaRecord ReadGga(std::string_view sentence);

// Fills `fix` from a GGA sentence. Fields are taken between commas, so any number of decimals and
// any field widths work; a sentence in the fixed column layout (hhmmss, ddmm.mm, dddmm.mm, a
// three-character elevation) decodes exactly as column cutting would. A field that does not
// convert gives 0; a missing hemisphere counts as north or west.
void DecodeGga(std::string_view sentence, PositionRecord& fix);
inline void DecodeGga(std::string_view sentence) {
  DecodeGga(sentence, PositionFix);
}
// PositionFix from a GGA already read (the capture's CapturedGga).
inline void DecodeGga(const GgaRecord& gga) {
  PositionFix = gga.position;
}

}  // namespace fixloc
