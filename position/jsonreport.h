// fixloc's report for scripts (--json): one JSON object on standard output instead of the screen
// report, with the position at the GGA's own precision.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "position/receivertime.h"

namespace fixloc {

// The exit statuses of a --json run.
enum JsonExit {
  kJsonPosition = 0,
  kJsonNoPosition = 1,    // time-out, or no fix
  kJsonCannotOpen = 2,    // the receiver could not be opened
  kJsonFileFailed = 3,    // VHFQTH.DAT could not be written
  kJsonOutputFailed = 3,  // nor could the report itself, on standard output
  // WSJT-X or JS8Call did not take the grid, or could not be reached.
  kJsonHandOverFailed = 4,
  // The grid went to WSJT-X or JS8Call, which did not say whether it took it.
  kJsonHandOverUnconfirmed = 5,
};

struct ScriptReport {
  // The GGA captured, from "$" through its checksum; empty when none was.
  std::string sentence;
  CaptureClock clock;  // the machine's clock at the capture and the RMC before the GGA
  std::string source;  // where the receiver was read: a device path, gpsd:HOST:PORT, tcp:HOST:PORT
  bool wsjtxAsked = false;
  std::optional<std::string> wsjtxGrid;  // the grid WSJT-X confirmed
  bool js8callAsked = false;
  std::optional<std::string> js8callGrid;  // the grid JS8Call confirmed
  std::string error;                       // why the run failed; empty when it did not
};

// The object, on one line with its line end. Keys: lat and lon (signed degrees, north and east
// positive), elevation_m, locator, locator8, locator10, quality, satellites, hdop, utc (ISO 8601,
// the GGA's time on the RMC's date or the system's), utc_date ("RMC" or "system"), gga_utc (the
// GGA's time as it has it), clock_offset_s (the system clock against it), source, sentence, wsjtx
// (with --wsjtx only), js8call (with --js8call only), error (on failure only). What is not known
// is null.
std::string FormatScriptReport(const ScriptReport& report);

// A JSON string literal of text (bytes outside printable ASCII as \u00XX).
std::string JsonString(std::string_view text);

}  // namespace fixloc
