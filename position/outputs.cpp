// The location file and the screen report.
#include "position/outputs.h"

#include <cstdint>

#include "platform/devices/screen.h"
#include "platform/dos/dosnames.h"
#include "platform/host/files/textfile.h"
#include "platform/machine/numtext.h"

namespace fixloc {

int LocationFileError = 0;

namespace {

constexpr char DegreeSign = '\xF8';  // code page 437

void WriteReportLine(std::string_view text) {
  pc::WriteText(text);
  pc::WriteLineEnd();
}

std::string AngleText(std::int16_t degrees, std::int16_t minutes, Real seconds,
                      const std::string& hemisphere) {
  std::string text = pc::FormatInteger(degrees, 3);
  text += DegreeSign;
  text += "  ";
  text += pc::FormatInteger(minutes, 2);
  text += "'  ";
  text += pc::FormatFixed(seconds, 4, 1);
  text += "\" ";
  text += hemisphere;
  return text;
}

}  // namespace

std::string FormatLocationLine(const PositionRecord& fix) {
  std::string line;
  line += pc::FormatInteger(fix.LatDegrees, 0) + ' ';
  line += pc::FormatInteger(fix.LatMinutes, 0) + ' ';
  line += pc::FormatFixed(fix.LatSeconds, 5, 2) + ' ';
  line += fix.LatHemisphere + ' ';
  line += pc::FormatInteger(fix.LonDegrees, 0) + ' ';
  line += pc::FormatInteger(fix.LonMinutes, 0) + ' ';
  line += pc::FormatFixed(fix.LonSeconds, 5, 2) + ' ';
  line += pc::FormatFixed(fix.Elevation, 6, 1) + ' ';
  line += "2 ";
  line += fix.LonHemisphere + ' ';
  line += std::string(fix.Locator.size() < 6 ? 6 - fix.Locator.size() : 0, ' ') + fix.Locator;
  return line;
}

bool WriteLocationFile(const PositionRecord& fix) {
  // The file name as it already exists in any case: the suite looks for it without regard to case.
  const std::string path = pc::dos::TrueName(LocationFileName);
  // A read-only file or a directory of that name is refused here and left as it is.
  pc::TextFile file;
  LocationFileError = file.RewriteReplacing(path);
  if (LocationFileError != 0)
    return false;
  file.Write(FormatLocationLine(fix));
  LocationFileError = file.Close();
  if (LocationFileError != 0)
    return false;

  pc::GotoXY(25, 25);
  pc::WriteText("File VHFQTH.DAT has been revised.");
  return true;
}

void ShowPositionReport(const PositionRecord& fix, std::string_view sentence) {
  pc::WriteLineEnd();
  pc::WriteText("Data        : ");
  WriteReportLine(sentence);
  WriteReportLine("Latitude    : " +
                  AngleText(fix.LatDegrees, fix.LatMinutes, fix.LatSeconds, fix.LatHemisphere));
  WriteReportLine("Longitude   : " +
                  AngleText(fix.LonDegrees, fix.LonMinutes, fix.LonSeconds, fix.LonHemisphere));
  WriteReportLine("Grid square :  " + fix.Locator);
  const ElevationReport elevation = ReportElevation(fix);
  WriteReportLine("Elevation   :  " + pc::FormatFixed(elevation.Value, 3, 0) + ' ' +
                  elevation.UnitWord);
  pc::WriteLineEnd();
}

}  // namespace fixloc
