/*
 * Chooses the directory to start the companion from, hands the run to the swap engine, and answers
 * a failed start with a two-line notice that is held before control returns to the caller.
 */
#include "swapexec/launch.h"

#include "calc/station.h"
#include "platform/dos/dosnames.h"
#include "platform/machine/machine.h"
#include "swapexec/swapengine.h"
#include "ui/screenkit.h"

namespace lunecho {

void LaunchCompanion() {
  // An installed calculator may find the companion the user put beside the stations.
  const std::string dir = !pc::dos::FileExists(ProgramDir() + "TARV.EXE") &&
                                  pc::dos::FileExists(StationDir() + "TARV.EXE")
                              ? StationDir()
                              : ProgramDir();
  bool success = false;
  RunWithSwapOut(dir + "TARV.EXE", std::string(), success);
  // The companion's own exit code plays no part: success is false only when swapping out or
  // loading failed.
  if (!success)
    ShowCannotRun("TARV.EXE");
}

void ShowCannotRun(const std::string& name) {
  // Only the first 10 characters are shown; "TARV.EXE" has 8 and stays whole.
  const std::string shown = name.substr(0, 10);
  const std::string line1 = " Unable to run " + shown + " from within Orbivane ";
  const std::string line2 = " You may run " + shown + " from DOS instead. ";
  ClearToEndOfLine(5, 24);
  ClearToEndOfLine(10, 25);
  ErrorTone();
  WriteHighlighted(40 - HalfLength(line1), 23, line1);
  WriteHighlighted(40 - HalfLength(line2), 24, line2);
  pc::Delay(5000);
}

}  // namespace lunecho
