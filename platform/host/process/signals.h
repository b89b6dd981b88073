// The host signals that end the program. Those that ask it to end (a hang-up, a termination, an
// interrupt sent by another program, a quit, a limit reached, a timer or a user signal nobody here
// uses) go through the termination hook and the exit chain, so the user's work is kept and the
// terminal given back. The faults (a crash, a trap, a bad system call) are the terminal guard's
// (host/terminal/crashguard.h): the terminal back, then the default death.
#pragma once

#include <span>

namespace pc {

// The handler only records the request (RequestTermination with 128 + the signal's number) and
// wakes the host waiter; WaitIdle(), the keyboard and long file reads see it and end the program on
// its own thread. No SA_RESTART, so a blocking call returns. Ctrl-C typed on the program's terminal
// is a key, not one of these: the front ends keep it from becoming a signal.
void InstallTerminationSignals();

// A step the handler takes after recording each request, for a front end whose output could keep
// the program from seeing it (a terminal that stops reading): async-signal-safe calls only. One
// at a time; nullptr for none.
void SetTerminationSignalAction(void (*action)());

// The signals InstallTerminationSignals handles: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
// SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and
// the real-time signals.
std::span<const int> TerminationSignals();

}  // namespace pc
