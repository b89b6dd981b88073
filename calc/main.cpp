// lunecho: the EME link calculator.
#include <unistd.h>

#include <cstdio>

#include "calc/driver.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"
#include "swapexec/swapengine.h"

int main(int argc, char** argv) {
  pc::InitRuntime(argc, argv);
  pc::StartDosMachine();
  lunecho::InstallReleaseOnExit();
  pc::InstallTerminationSignals();
  if (!pc::StartFullScreenTerminal()) {
    // A terminal the front end cannot drive has already been named on stderr.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
      std::fputs("lunecho: needs a terminal on standard input and output\n", stderr);
    return 1;
  }
  lunecho::RunCalculator(pc::ProgramPath());
  pc::Halt(0);
}
