// The PC's serial hardware: the first 8259 and four 8250/16450 UARTs on the port bus.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/line.h"

namespace pc {

// Puts the PIC (ports 0x20/0x21) and COM1-COM4 (0x3F8/IRQ4, 0x2F8/IRQ3, 0x3E8/IRQ4, 0x2E8/IRQ3)
// on the bus. A UART is present exactly when its line can be had: the device named by
// FIXLOC_COMn (default /dev/ttyS0..3; "sim" for the simulated receiver; "gpsd..." or "tcp:..." for
// one on the network, which must connect) opens. A missing device or
// one without permission is a port without a UART (reads give 0xFF).
void InstallSerialHardware();

// Tests: the same with the given lines (nullptr: no UART at that port). Index 0 is COM1.
void InstallSerialHardwareWith(std::unique_ptr<SerialLine> lines[4]);

// Takes everything off the bus again and closes host devices, restoring their settings.
void RemoveSerialHardware();

}  // namespace pc
