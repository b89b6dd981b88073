// The two outputs of fixloc: the suite's station location file and the screen report.
#pragma once

#include <string>
#include <string_view>

#include "position/position.h"

namespace fixloc {

inline constexpr const char* LocationFileName = "VHFQTH.DAT";

// The file's one line, without a line end (43 characters for a typical position).
std::string FormatLocationLine(const PositionRecord& fix);

// Replaces VHFQTH.DAT in the current directory and confirms on row 25. The file is written under a
// temporary name and renamed over the old one, so a failure never leaves a truncated file; a
// read-only file is left alone. Failures show nothing. Returns whether the file was replaced;
// LocationFileError holds the run-time's I/O error number of a failure (0 after a success), and
// LocationFileReason says why in words when the file layer knows ("" when it does not).
bool WriteLocationFile(const PositionRecord& fix);
extern int LocationFileError;
extern std::string LocationFileReason;

// The seven report lines, written at the cursor.
void ShowPositionReport(const PositionRecord& fix, std::string_view sentence);

}  // namespace fixloc
