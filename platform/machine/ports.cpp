#include "platform/machine/ports.h"

#include <algorithm>
#include <vector>

#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

std::vector<PortDevice*>& Bus() {
  static std::vector<PortDevice*> devices;
  return devices;
}

PortDevice* Owner(std::uint16_t port) {
  for (PortDevice* d : Bus())
    if (d->Claims(port))
      return d;
  return nullptr;
}

}  // namespace

void AttachPortDevice(PortDevice* device) {
  if (std::find(Bus().begin(), Bus().end(), device) == Bus().end())
    Bus().push_back(device);
}

void DetachPortDevice(PortDevice* device) {
  std::erase(Bus(), device);
}

std::uint8_t PortIn(std::uint16_t port) {
  RunDueEvents();
  PortDevice* d = Owner(port);
  const std::uint8_t value = d ? d->In(port) : 0xFF;
  DeliverPendingInterrupts();
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  RunDueEvents();
  if (PortDevice* d = Owner(port))
    d->Out(port, value);
  DeliverPendingInterrupts();
}

}  // namespace pc
