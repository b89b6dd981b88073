// fixloc: reads one position from a GPS receiver on a serial port and writes VHFQTH.DAT.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/portsettings.h"
#include "platform/host/lines/receivers.h"
#include "platform/host/lines/tcpstream.h"
#include "platform/host/lines/udpsocket.h"
#include "platform/host/process/helpversion.h"
#include "platform/host/process/programs.h"
#include "platform/host/process/signals.h"
#include "platform/host/process/stdstreams.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/longoptions.h"
#include "position/options.h"
#include "position/runreport.h"

namespace {

fixloc::PortFacts DescribeComPort(int port) {
  return {pc::ComPortSource(port), pc::ComPortNamed(port)};
}

// FIXLOC_COM1..4, each as set (unset and empty alike: the port's default device).
pc::ComPortSettings ComPortSettingsFromEnvironment() {
  pc::ComPortSettings settings;
  for (int n = 1; n <= 4; ++n)
    if (const char* text = std::getenv(("FIXLOC_COM" + std::to_string(n)).c_str()))
      settings.named[static_cast<std::size_t>(n - 1)] = text;
  return settings;
}

std::vector<std::string> OfferedReceivers(int port) {
  return pc::OfferedReceivers(port);
}

constexpr const char* kHelp =
    "Usage: fixloc [/D] [/W] [/n]\n"
    "       fixloc --wsjtx[=ADDRESS:PORT] [/D] [/W] [/n]\n"
    "       fixloc --js8call[=HOST:PORT] [--grid-chars N] [/D] [/W] [/n]\n"
    "       fixloc --json [--wsjtx[=ADDRESS:PORT]] [--js8call[=HOST:PORT]] [/W] [/n]\n"
    "       fixloc [-h | /? | --help | -V | --version]\n"
    "\n"
    "Reads one position from a GPS receiver on a serial port (9600 baud, NMEA 0183) and shows it\n"
    "or writes it for the tracking program.\n"
    "\n"
    "  /D   show latitude, longitude, elevation and the grid locator on the screen\n"
    "  /W   write them to VHFQTH.DAT in the current directory\n"
    "  /n   use serial port n, 1 to 4 (COM1 is the default)\n"
    "  -h, /?, no switches   show the help screen; --help   this text\n"
    "  --wsjtx[=ADDRESS:PORT]   hand the six-character locator to a running WSJT-X: listen where\n"
    "       it sends its datagrams (its UDP Server setting; default FIXLOC_WSJTX, else\n"
    "       127.0.0.1:2237; a multicast group with its interface, e.g. 224.0.0.1:2237%lo), answer\n"
    "       its Heartbeat or Status with a Location and a Replay and wait, at most 20 s (any key\n"
    "       ends the wait), for its Status with that grid. WSJT-X takes it only with \"Allow grid\n"
    "       changes from external programs\" (AutoGrid) and \"Accept UDP requests\" on.\n"
    "  --js8call[=HOST:PORT]   hand the locator to a running JS8Call over its TCP API (default\n"
    "       FIXLOC_JS8CALL, else 127.0.0.1:2442; \"Enable TCP Server API\" in its settings): send\n"
    "       STATION.SET_GRID and read its STATION.GRID answer, the grid it now uses (connect 2 s,\n"
    "       answer 3 s at most). JS8Call takes it only with \"Allow setting station information\n"
    "       (Grid, Info, Status, etc) from the APIs\" (AutoGrid) on.\n"
    "  --grid-chars N   the characters JS8Call is given: 4, 6 (unless told), 8 or 10\n"
    "  --json   print one JSON object on standard output instead of the screen report: lat, lon\n"
    "       (degrees, north and east positive), elevation_m, locator, locator8, locator10,\n"
    "       quality, satellites, hdop, utc (ISO 8601), utc_date, gga_utc, clock_offset_s (the\n"
    "       system clock against the receiver's UTC), source, sentence, wsjtx and js8call (with "
    "--wsjtx,\n"
    "       --js8call: the grid each confirmed, or null) and, on failure, error. Exit status 0 a\n"
    "       position, 1 time-out or no fix, 2 the receiver could not be opened, 3 VHFQTH.DAT (or\n"
    "       the object) could not be written, 4 WSJT-X or JS8Call did not take the grid (or was\n"
    "       not reached), 5 it was sent but not confirmed. The screen's messages go to standard\n"
    "       error.\n"
    "\n"
    "COMn is the device that the environment variable FIXLOC_COMn names, by default /dev/ttyS0\n"
    "to /dev/ttyS3; a USB receiver is usually FIXLOC_COM1=/dev/ttyUSB0 or /dev/ttyACM0. When a\n"
    "port that no FIXLOC_COMn names times out or cannot be opened, fixloc lists on standard error\n"
    "the receivers this machine offers and the setting for each.\n"
    "FIXLOC_COM1=sim: (or sim:lat=48.13N,lon=11.57E) uses a simulated receiver.\n"
    "FIXLOC_COM1=gpsd (or gpsd:HOST[:PORT]) reads the receiver that gpsd holds, here or on HOST;\n"
    "FIXLOC_COM1=tcp:HOST:PORT reads NMEA sentences over TCP.\n";

}  // namespace

int main(int argc, char** argv) {
  if (pc::FillClosedStandardStreams())
    pc::MarkOutputClosed();
  if (const pc::HostRequest request = pc::FindHostRequest(argc, argv);
      request != pc::HostRequest::kNone)
    return pc::AnswerHostRequest(request, "fixloc", kHelp);
  pc::InitRuntime(argc, argv, pc::ExecutablePath());
  // A testing aid: the emulated machine's clock N times faster (1 to 100; digits only).
  pc::SetRealClockScaleFromSetting(std::getenv("FIXLOC_TEST_TIME_SCALE"));
  // The location file is found as DOS finds it; fixloc needs no EMS and takes no injected faults.
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  pc::InstallTerminationSignals();
  fixloc::ParseCommandLine(std::getenv("FIXLOC_WSJTX"), std::getenv("FIXLOC_JS8CALL"));
  // With --json standard output carries the report for scripts alone: the screen goes to
  // standard error.
  pc::StartCommandLineTerminal(fixloc::LongOptions.Json ? 2 : 1);
  pc::SetComPortSettings(ComPortSettingsFromEnvironment());
  pc::RegisterSimulatedReceiver();
  pc::RegisterUdpSockets();
  pc::RegisterTcpStreams();
  fixloc::SetPortHost({DescribeComPort, OfferedReceivers});
  // Only the chosen port's card opens its host device (which raises and drops its modem lines and
  // reprograms it); the help screen uses none.
  if (!fixloc::RunOptions.ShowHelp)
    pc::InstallSerialHardware(fixloc::RunOptions.PortNumber);
  pc::Halt(fixloc::RunFixloc());
}
