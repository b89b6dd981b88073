// The serial hardware as installed on the bus: the PIC and the four COM ports' UARTs.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/devices/line.h"
#include "platform/devices/pic.h"
#include "platform/devices/uart.h"

namespace pc {

struct ComPortWiring {
  std::uint16_t base;
  int irq;
};
inline constexpr ComPortWiring kComPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// The simulated receiver registers how it is built from the text after "sim" in a port's
// setting ("sim" alone, or "sim:<options>"). The serial hardware asks for it when a port names
// "sim".
using SimulatedLineFactory = std::unique_ptr<SerialLine> (*)(std::string_view options);
void SetSimulatedLineFactory(SimulatedLineFactory factory);
SimulatedLineFactory GetSimulatedLineFactory();

// What InstallSerialHardware put on the bus (nullptr before, or for a port without a UART).
Pic8259* InstalledPic();
Uart16450* InstalledUart(int index);  // 0 = COM1
// The watch that offers a UART's host descriptor to the waiter (nullptr for a line without one).
TimedDevice* InstalledLineWatch(int index);

}  // namespace pc
