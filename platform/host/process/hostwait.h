// How the machine's real clock blocks on this host: in the kernel, until a device's host
// descriptor has input, the next event is due, or a signal arrives (no busy waiting).
#pragma once

#include <poll.h>

namespace pc {

// Gives the machine its host waiter. Every host component that hands the machine a descriptor
// (the terminal front ends, the host serial lines) calls this; calling it again changes nothing.
void InstallHostWaiter();
// The host's UTC (CLOCK_REALTIME) as the machine's battery clock (SetHostUtcClock);
// InstallHostWaiter installs it too.
void InstallHostUtcClock();

// For signal handlers (async-signal-safe): the wait now going on, or the next one, returns at once
// so that the program's thread looks at what the handler recorded. It also writes a descriptor
// that every wait watches, so a signal that comes between the waiter's last look and its
// ppoll still ends the wait at once, with no signal mask changed around each wait (where that
// descriptor cannot be made, the waiter blocks the termination signals and SIGWINCH there).
void WakeHostWaiter();

// poll() for work done before the machine runs (connecting a network line, say), which a
// termination request must cut short as it does the machine's own wait: it returns -1 with EINTR
// at once when a request is waiting or comes during the wait (with no gap in between for one to
// slip through), and otherwise as poll() does. Other signals do not end it early.
int PollUnlessTerminated(pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace pc
