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

// The device that answered last: a driver talks to one card many times in a row.
PortDevice* lastOwner = nullptr;

PortDevice* Owner(std::uint16_t port) {
  if (lastOwner != nullptr && lastOwner->Claims(port))
    return lastOwner;
  for (PortDevice* d : Bus())
    if (d->Claims(port))
      return lastOwner = d;
  return nullptr;
}

}  // namespace

void AttachPortDevice(PortDevice* device) {
  if (std::find(Bus().begin(), Bus().end(), device) == Bus().end())
    Bus().push_back(device);
  lastOwner = nullptr;
}

void DetachPortDevice(PortDevice* device) {
  std::erase(Bus(), device);
  if (lastOwner == device)
    lastOwner = nullptr;
}

std::uint8_t PortIn(std::uint16_t port) {
  RunDueEvents();
  PortDevice* d = Owner(port);
  const std::uint8_t value = d ? d->ReadPort(port) : 0xFF;
  DeliverPendingInterrupts();
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  RunDueEvents();
  if (PortDevice* d = Owner(port))
    d->WritePort(port, value);
  DeliverPendingInterrupts();
}

}  // namespace pc
