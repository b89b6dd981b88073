// Standard output and error as the caller left them.
#pragma once

namespace pc {

// A standard output or error that the caller closed gets /dev/null in its place, so that no
// device or file the program opens takes its number (and receives what was meant for the
// terminal or a script). Returns whether standard output was closed, for MarkOutputClosed
// (machine/runtime.h). Call first thing in main.
bool FillClosedStandardStreams();

}  // namespace pc
