// How the machine's real clock blocks on this host: in the kernel, until a device's host
// descriptor has input, the next event is due, or a signal arrives (no busy waiting).
#pragma once

namespace pc {

// Gives the machine its host waiter. Every host component that hands the machine a descriptor
// (the terminal front ends, the host serial lines) calls this; calling it again changes nothing.
void InstallHostWaiter();

}  // namespace pc
