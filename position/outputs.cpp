// The location file and the screen report.
#include "position/outputs.h"

#include <cstdint>

#include "platform/devices/screen.h"
#include "platform/dos/dosnames.h"
#include "platform/host/files/textfile.h"
#include "platform/machine/numtext.h"
#include "platform/machine/showntext.h"
#include "position/dialogue.h"

namespace fixloc {

int LocationFileError = 0;
std::string LocationFileReason;

namespace {

constexpr char DegreeSign = '\xF8';  // code page 437

void WriteReportLine(std::string_view text) {
  pc::WriteText(text);
  pc::WriteLineEnd();
}

// An angle as it is written, its seconds rounded to `decimals`: seconds that round to 60 are 0 of
// the next minute, and a 60th minute is the next degree, so that no reader meets 60 seconds (the
// receiver's fraction of a minute has more digits than the seconds keep).
struct WrittenAngle {
  std::int16_t degrees;
  std::int16_t minutes;
  std::string seconds;
};

WrittenAngle Written(std::int16_t degrees, std::int16_t minutes, Real seconds, int width,
                     int decimals) {
  WrittenAngle angle{degrees, minutes, pc::FormatFixed(seconds, width, decimals)};
  double shown = 0;
  if (pc::ParseReal(angle.seconds, shown) && shown >= 60.0) {
    angle.seconds = pc::FormatFixed(0.0, width, decimals);
    angle.minutes = static_cast<std::int16_t>(minutes + 1);
    if (angle.minutes == 60) {
      angle.minutes = 0;
      angle.degrees = static_cast<std::int16_t>(degrees + 1);
    }
  }
  return angle;
}

std::string AngleText(std::int16_t degrees, std::int16_t minutes, Real seconds,
                      const std::string& hemisphere) {
  const WrittenAngle angle = Written(degrees, minutes, seconds, 4, 1);
  std::string text = pc::FormatInteger(angle.degrees, 3);
  text += DegreeSign;
  text += "  ";
  text += pc::FormatInteger(angle.minutes, 2);
  text += "'  ";
  text += angle.seconds;
  text += "\" ";
  text += hemisphere;
  return text;
}

// Degrees, minutes and seconds of the location file, each followed by its blank.
std::string FileAngleText(std::int16_t degrees, std::int16_t minutes, Real seconds) {
  const WrittenAngle angle = Written(degrees, minutes, seconds, 5, 2);
  return pc::FormatInteger(angle.degrees, 0) + ' ' + pc::FormatInteger(angle.minutes, 0) + ' ' +
         angle.seconds + ' ';
}

}  // namespace

std::string FormatLocationLine(const PositionRecord& fix) {
  std::string line;
  line += FileAngleText(fix.LatDegrees, fix.LatMinutes, fix.LatSeconds);
  line += fix.LatHemisphere + ' ';
  line += FileAngleText(fix.LonDegrees, fix.LonMinutes, fix.LonSeconds);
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
  LocationFileReason = file.Reason();
  if (LocationFileError != 0)
    return false;
  file.Write(FormatLocationLine(fix));
  LocationFileError = file.Close();
  LocationFileReason = file.Reason();
  if (LocationFileError != 0)
    return false;

  pc::GotoXY(25, 25);
  pc::WriteText("File VHFQTH.DAT has been revised.");
  return true;
}

void ShowPositionReport(const PositionRecord& fix, std::string_view sentence) {
  pc::WriteLineEnd();
  pc::WriteText("Data        : ");
  // The receiver's text as it came, but nothing in it that the terminal would act on (a bell, a
  // line end, an escape sequence).
  WriteReportLine(pc::ShownText(sentence, MaxSentenceLength));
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
