// How the machine's real clock blocks on this host: in the kernel, until a device's host
// descriptor has input, the next event is due, or a signal arrives (no busy waiting).
#pragma once

namespace pc {

// Gives the machine its host waiter. Every host component that hands the machine a descriptor
// (the terminal front ends, the host serial lines) calls this; calling it again changes nothing.
void InstallHostWaiter();

// For signal handlers (async-signal-safe): the wait now going on, or the next one, returns at once
// so that the program's thread looks at what the handler recorded. The waiter blocks SIGINT,
// SIGTERM, SIGHUP and SIGWINCH between its last look and the wait, so none of those is missed.
void WakeHostWaiter();

}  // namespace pc
