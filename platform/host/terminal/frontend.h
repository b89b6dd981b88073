// Shared by the terminal front ends.
#pragma once

#include "platform/machine/runtime.h"

namespace pc {

// What RefreshTerminal calls for the front end in charge (nullptr: none).
void SetFrontEndRefresh(void (*refresh)());

// The command-line front end on a given descriptor: as a terminal of the given size (escape
// sequences, the model in its last 25 rows) or as plain text lines.
void StartCommandLineOutput(int outputFd, bool terminal, int terminalRows, int terminalColumns);

}  // namespace pc
