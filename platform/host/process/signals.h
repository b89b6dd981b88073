// The host signals that end the program: SIGINT, SIGTERM and SIGHUP go through the exit chain.
#pragma once

namespace pc {

// The handler only records the request (RequestTermination) and wakes the host waiter; WaitIdle(),
// the keyboard and long file reads see it and end the program on its own thread (Ctrl-C with exit
// code 0, the others with 128 + the signal's number). No SA_RESTART, so a blocking call returns.
void InstallTerminationSignals();

}  // namespace pc
