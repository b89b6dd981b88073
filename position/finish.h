// The end of fixloc's main sequence beyond what DOS had: the hand-over to WSJT-X, the notes on
// standard error, the report for scripts and the exit status it gives.
#pragma once

#include <cstdint>
#include <string>

namespace fixloc {

enum class RunEnd {
  kPosition,    // a position was captured (and written when /W asked)
  kCannotOpen,  // the receiver's port could not be opened
  kNoPosition,  // time-out, or the capture was ended by a key
  kFileFailed,  // a position, but VHFQTH.DAT could not be written
};

// At the run's start: with --json, a run that a signal ends writes its report naming the signal
// (the exit status stays 128 + its number); listens for WSJT-X when --wsjtx asks, before the
// capture, so that a WSJT-X heard meanwhile is answered as soon as the position is known.
void StartHandOver();

// The name of a signal that asks a program to end, by its number ("SIGTERM"; "signal 40").
std::string SignalName(int number);
// Why standard output did not take the report, from the host's error number.
std::string OutputErrorText(int error);

// After ReleaseReceiver (or the open failure's message): hands the locator over when asked,
// writes the report for scripts with --json, waits the closing 2000 ms (not with --json), and
// returns the exit status (always 0 without --json).
int FinishRun(RunEnd end, std::uint8_t port);

}  // namespace fixloc
