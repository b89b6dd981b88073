// The host signals that end the program: SIGINT, SIGTERM and SIGHUP go through the exit chain.
#pragma once

namespace pc {

// The handler only records the request (RequestTermination); WaitIdle() and the keyboard see it
// and call Halt(0) on the program's thread. No SA_RESTART, so a blocking wait returns at once.
void InstallTerminationSignals();

}  // namespace pc
