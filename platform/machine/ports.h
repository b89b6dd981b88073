// The I/O port bus. Devices claim address ranges; a read from an unclaimed port gives 0xFF, as an
// empty ISA bus does, and a write to one goes nowhere.
#pragma once

#include <cstdint>

namespace pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual bool Claims(std::uint16_t port) const = 0;
  virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
  virtual void WritePort(std::uint16_t port, std::uint8_t value) = 0;
};

void AttachPortDevice(PortDevice* device);
void DetachPortDevice(PortDevice* device);

// IN and OUT. Both run due events first and deliver pending interrupts afterwards.
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

}  // namespace pc
