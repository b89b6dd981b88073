// The PC's serial hardware: the first 8259 and four 8250/16450 UARTs on the port bus.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/line.h"

namespace pc {

// Puts the PIC (ports 0x20/0x21) and COM1-COM4 (0x3F8/IRQ4, 0x2F8/IRQ3, 0x3E8/IRQ4, 0x2E8/IRQ3)
// on the bus. Only the card of hostPort (1-4) is connected to a host device, the one named by
// FIXLOC_COMn (default /dev/ttyS0..3; "sim" for the simulated receiver; "gpsd..." or "tcp:..." for
// one on the network, which must connect); the other cards answer
// as UARTs with nothing on their wire, so no other device is opened, reprogrammed or has its modem
// lines moved (on a station those are rig-control and keying lines). When the selected device
// cannot be opened, its port has no UART (reads give 0xFF) and the reason goes to standard error.
void InstallSerialHardware(int hostPort);

// Tests: the PIC and a UART for every given line (nullptr: no UART at that port). Index 0 is COM1.
void InstallSerialHardwareWith(std::unique_ptr<SerialLine> lines[4]);

// Takes everything off the bus again and closes host devices, restoring their settings.
void RemoveSerialHardware();

}  // namespace pc
