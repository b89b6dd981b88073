// What the host knows about a COM port's receiver for the program's reports: where the port
// reads from, whether a setting named it, and which receivers this machine offers.
#pragma once

#include <string>
#include <vector>

#include "platform/host/lines/portsettings.h"

namespace pc {

// Where COMn reads: a device path as its setting names it (or the default /dev/ttyS<n-1>),
// "gpsd:HOST:PORT" and "tcp:HOST:PORT" with the defaults filled in, or "sim..." as given.
std::string ComPortSource(int n);

// Where receivers are looked for; tests give their own.
struct ReceiverPlaces {
  std::string devices = "/dev";  // holding serial/by-id, ttyACM*, ttyUSB*
  std::string gpsdHost = "127.0.0.1";
  std::string gpsdPort = "2947";
  int gpsdWaitMs = 500;  // for gpsd's greeting (it greets at once)
};

// One line per receiver found, each with the setting that selects it for COMn: the serial devices
// under serial/by-id (by that name, with the device it is), the ttyACM* and ttyUSB* devices that
// no such name stands for, and a gpsd that answers at the gpsd address. No device is opened.
std::vector<std::string> OfferedReceivers(int n, const ReceiverPlaces& places = {});

}  // namespace pc
