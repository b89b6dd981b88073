// serialbench SECONDS: the program's interrupt-driven COM1 driver on the emulated PC, with COM1
// bridged to the host device FIXLOC_COM1 names, at 9600 baud 8N1. Takes every character for
// SECONDS from the first one on and prints "received N" and how long that took in micros.
#include <cstdio>
#include <cstdlib>

#include "platform/devices/keyboard.h"
#include "platform/host/lines/hardware.h"
#include "platform/machine/machine.h"
#include "serial/comport.h"

int main(int argc, char** argv) {
  const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
  if (seconds <= 0) {
    std::fputs("usage: serialbench SECONDS (FIXLOC_COM1 names the device)\n", stderr);
    return 2;
  }
  pc::UseScriptedKeyboard();
  pc::InstallSerialHardware(1);
  fixloc::ComInitAll();
  if (!fixloc::ComOpen(1, 256, 256)) {
    std::fputs("serialbench: COM1 cannot be opened\n", stderr);
    return 1;
  }
  fixloc::ComSetup(1, 9600, 8, 'N', 1);
  long received = 0;
  pc::Micros first = -1;
  pc::Micros end = pc::kNever;
  while (pc::Now() < end) {
    if (fixloc::ComReadChar(1) != 0) {
      if (first < 0) {
        first = pc::Now();
        end = first + static_cast<pc::Micros>(seconds * 1e6);
      }
      ++received;
      continue;
    }
    pc::WaitIdle(end == pc::kNever ? 100000 : end - pc::Now());
  }
  std::printf("received %ld in %lld us\n", received, static_cast<long long>(pc::Now() - first));
  fixloc::ComClose(1);
  pc::RemoveSerialHardware();
  return 0;
}
