// fixloc: reads one position from a GPS receiver on a serial port and writes VHFQTH.DAT.
#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"
#include "position/options.h"

int main(int argc, char** argv) {
  pc::InitRuntime(argc, argv);
  pc::InstallTerminationSignals();
  pc::StartCommandLineTerminal();
  pc::RegisterSimulatedReceiver();
  // Putting the serial cards in opens their host devices, which raises and drops their modem
  // lines and reprograms them; the help screen uses none of them.
  fixloc::ParseCommandLine();
  if (!fixloc::RunOptions.ShowHelp)
    pc::InstallSerialHardware();
  pc::Halt(fixloc::RunFixloc());
}
