// Shared by the front ends of platform/console.
#pragma once

#include "platform/core/runtime.h"

namespace pc {

// What RefreshTerminal calls for the front end in charge (nullptr: none).
void SetFrontEndRefresh(void (*refresh)());

// Empties the keyboard buffer and drops keys still scripted (a fresh keyboard for a new run).
void ResetKeyboard();

// The command-line front end on a given descriptor: as a terminal of the given size (escape
// sequences, the model in its last 25 rows) or as plain text lines.
void StartCommandLineOutput(int outputFd, bool terminal, int terminalRows, int terminalColumns);

}  // namespace pc
