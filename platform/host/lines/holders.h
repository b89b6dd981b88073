// Who else has a serial device. A receiver that another program reads (gpsd, a terminal program)
// is not taken from it: opening it would set it to 9600 baud raw, split the receiver's bytes
// between the two programs and send the receiver commands behind the other's back. Not every
// program takes a lock, so before opening the device its holders are looked for: the processes
// that have it open, as far as this user may look (an ordinary user sees only its own), and a
// gpsd on this machine, which is asked which devices it has (gpsd may run as another user).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// How long gpsd may take to say which devices it has. Where no gpsd runs, the connection is
// refused at once.
inline constexpr int kGpsdQueryTimeoutMs = 1000;

struct HoldingProcess {
  pid_t pid = 0;
  std::string name;  // the command's name (/proc/PID/comm)
};

// The processes besides this one that have the device at path open, found through procRoot
// (/proc: each process's fd/ links). Empty when path is not a terminal device (for /dev/null
// or a file the question means nothing).
std::vector<HoldingProcess> ProcessesHolding(const std::string& path,
                                             const std::string& procRoot = "/proc");

// The device paths of gpsd's answer to ?DEVICES, from its DEVICES line among the others.
std::vector<std::string> GpsdDevicePaths(std::string_view answer);

enum class GpsdHolds { kYes, kNo, kNoGpsd, kInterrupted };
// Whether the gpsd at host:port has the device at path among its devices, asked within
// timeoutMs. A termination request ends the wait at once (kInterrupted).
GpsdHolds AskGpsdWhetherItHolds(const std::string& host, const std::string& port,
                                const std::string& path, int timeoutMs);

// Why COMn's device at path must not be opened: names the other program that has it and, for
// gpsd, the setting that reads the receiver through gpsd instead. Empty when nobody else has it.
// The gpsd asked is the one another FIXLOC_COMn names on this machine, else the usual one
// (127.0.0.1, port 2947). Ends the program when a termination request comes meanwhile.
std::string WhyTheDeviceIsHeld(const std::string& path, int n);

}  // namespace pc
