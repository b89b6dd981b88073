// Gives the user's terminal back when the program crashes (SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS): the front end that changed the terminal's modes records how to undo
// that, and the crash handler puts the modes back and writes the reset text with async-signal-safe
// calls only, then raises the signal again with its default action, so that the process still dies
// of it (and dumps core where that is enabled).
#pragma once

#include <termios.h>

#include <string_view>

namespace pc {

// From now on a crash restores `modes` on terminal descriptor fd and writes `reset` to it first
// (at most 255 bytes are kept). Installs the handlers on first use.
void GuardTerminal(int fd, const termios& modes, std::string_view reset);
// The terminal has been given back: a crash leaves it alone.
void UnguardTerminal();

}  // namespace pc
