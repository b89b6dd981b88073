#include "swapexec/launch.h"

#include "calc/station.h"
#include "platform/dos/dosnames.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"
#include "swapexec/swapengine.h"
#include "ui/screenkit.h"

namespace lunecho {
namespace {

// The reason on standard error, with where the companion was looked for: the notice on the
// screen says only that it did not run. Written on the terminal given back for the moment, so
// that it stays readable and the screen is not drawn over.
void SayWhyItDidNotRun(const std::string& dir) {
  const std::string reason = pc::dos::TakeExecFailureReason();
  std::string line = "lunecho: cannot run ";
  if (!pc::dos::FileExists(dir + "TARV.EXE")) {
    line += "TARV.EXE: not found in " + pc::ShownText(ProgramDir(), 300);
    if (StationDir() != ProgramDir())
      line += " nor in " + pc::ShownText(StationDir(), 300);
  } else {
    line += pc::ShownText(dir + "TARV.EXE", 300) + ": " +
            (reason.empty() ? "the calculator could not be swapped out (no EMS, and no room for "
                              "the swap file ExSwapFl.TMP)"
                            : reason);
  }
  pc::ReleaseTerminal();
  pc::WriteErrorLine(line);
  pc::ReclaimTerminal();
}

}  // namespace

void LaunchCompanion() {
  // An installed calculator may find the companion the user put beside the stations.
  const std::string dir = !pc::dos::FileExists(ProgramDir() + "TARV.EXE") &&
                                  pc::dos::FileExists(StationDir() + "TARV.EXE")
                              ? StationDir()
                              : ProgramDir();
  bool success = false;
  RunWithSwapOut(dir + "TARV.EXE", std::string(), success);
  if (!success) {
    SayWhyItDidNotRun(dir);
    ShowCannotRun("TARV.EXE");
  }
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
