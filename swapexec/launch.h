// Starting the companion program from the calculator's key loop.
#pragma once

#include <string>

namespace lunecho {

// Ctrl-U: runs ProgramDir + "TARV.EXE" with the calculator's memory swapped out; on failure shows
// the two-line notice. Redraws nothing.
void LaunchCompanion();
void ShowCannotRun(const std::string& name);

}  // namespace lunecho
