// Shared by the front ends of platform/console.
#pragma once

#include "platform/core/runtime.h"

namespace pc {

// What RefreshTerminal calls for the front end in charge (nullptr: none).
void SetFrontEndRefresh(void (*refresh)());

// Empties the keyboard buffer and drops keys still scripted (a fresh keyboard for a new run).
void ResetKeyboard();

}  // namespace pc
