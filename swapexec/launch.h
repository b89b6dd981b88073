// Starting the companion program from the calculator's key loop.
#pragma once

#include <string>

namespace lunecho {

// Ctrl-U: runs "TARV.EXE" from ProgramDir, or from the station directory when only that holds it,
// with the calculator's memory swapped out; on failure shows the two-line notice. Redraws nothing.
void LaunchCompanion();
void ShowCannotRun(const std::string& name);

}  // namespace lunecho
