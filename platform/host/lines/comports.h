// The serial hardware as installed on the bus: the PIC and the four COM ports' UARTs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/pic.h"
#include "platform/devices/uart.h"

namespace pc {

struct ComPortWiring {
  std::uint16_t base;
  int irq;
};
inline constexpr ComPortWiring kComPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// Which host device is COMn (1..4): FIXLOC_COMn when set and not empty, else /dev/ttyS<n-1>.
// Besides a device path it may name the simulated receiver ("sim") or a receiver on the network
// ("gpsd...", "tcp:...", see netline.h).
std::string ComDeviceName(int n);

// What InstallSerialHardware put on the bus (nullptr before, or for a port without a UART).
Pic8259* InstalledPic();
Uart16450* InstalledUart(int index);  // 0 = COM1

}  // namespace pc
