// fixloc: reads one position from a GPS receiver on a serial port and writes VHFQTH.DAT.
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/process/helpversion.h"
#include "platform/host/process/programs.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"
#include "position/options.h"

namespace {

constexpr const char* kHelp =
    "Usage: fixloc [/D] [/W] [/n]\n"
    "       fixloc [-h | /? | --help | -V | --version]\n"
    "\n"
    "Reads one position from a GPS receiver on a serial port (9600 baud, NMEA 0183) and shows it\n"
    "or writes it for the tracking program.\n"
    "\n"
    "  /D   show latitude, longitude, elevation and the grid locator on the screen\n"
    "  /W   write them to VHFQTH.DAT in the current directory\n"
    "  /n   use serial port n, 1 to 4 (COM1 is the default)\n"
    "  -h, /?, no switches   show the help screen; --help   this text\n"
    "\n"
    "COMn is the device that the environment variable FIXLOC_COMn names, by default /dev/ttyS0\n"
    "to /dev/ttyS3; a USB receiver is usually FIXLOC_COM1=/dev/ttyUSB0 or /dev/ttyACM0.\n"
    "FIXLOC_COM1=sim: (or sim:lat=48.13N,lon=11.57E) uses a simulated receiver.\n"
    "FIXLOC_COM1=gpsd (or gpsd:HOST[:PORT]) reads the receiver that gpsd holds, here or on HOST;\n"
    "FIXLOC_COM1=tcp:HOST:PORT reads NMEA sentences over TCP.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const pc::HostRequest request = pc::FindHostRequest(argc, argv);
      request != pc::HostRequest::kNone)
    return pc::AnswerHostRequest(request, "fixloc", kHelp);
  pc::InitRuntime(argc, argv, pc::ExecutablePath());
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  pc::InstallTerminationSignals();
  pc::StartCommandLineTerminal();
  pc::RegisterSimulatedReceiver();
  // Only the chosen port's card opens its host device (which raises and drops its modem lines and
  // reprograms it); the help screen uses none.
  fixloc::ParseCommandLine();
  if (!fixloc::RunOptions.ShowHelp)
    pc::InstallSerialHardware(fixloc::RunOptions.PortNumber);
  pc::Halt(fixloc::RunFixloc());
}
