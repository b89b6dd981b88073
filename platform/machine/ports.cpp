#include "platform/machine/ports.h"

#include <algorithm>
#include <vector>

#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

// A card on the bus; `timed` is the same card as a device with timed events (a UART), whose
// schedule an access may change, or null.
struct Card {
  PortDevice* device;
  TimedDevice* timed;
};

std::vector<Card>& Bus() {
  static std::vector<Card> cards;
  return cards;
}

// The card that answered last: a driver talks to one card many times in a row.
const Card* lastOwner = nullptr;

const Card* Owner(std::uint16_t port) {
  if (lastOwner != nullptr && lastOwner->device->Claims(port))
    return lastOwner;
  for (const Card& c : Bus())
    if (c.device->Claims(port))
      return lastOwner = &c;
  return nullptr;
}

// The access may have moved the card's next event.
void Accessed(const Card& card) {
  if (card.timed != nullptr)
    ScheduleChanged(card.timed);
}

}  // namespace

void AttachPortDevice(PortDevice* device) {
  const auto it = std::find_if(Bus().begin(), Bus().end(),
                               [device](const Card& c) { return c.device == device; });
  if (it == Bus().end())
    Bus().push_back(Card{device, device->AsTimedDevice()});
  lastOwner = nullptr;
}

void DetachPortDevice(PortDevice* device) {
  std::erase_if(Bus(), [device](const Card& c) { return c.device == device; });
  lastOwner = nullptr;
}

std::uint8_t PortIn(std::uint16_t port) {
  RunDueEvents();
  std::uint8_t value = 0xFF;
  if (const Card* owner = Owner(port)) {
    const Card c = *owner;  // the card may change the bus
    value = c.device->In(port);
    Accessed(c);
  }
  DeliverPendingInterrupts();
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  RunDueEvents();
  if (const Card* owner = Owner(port)) {
    const Card c = *owner;
    c.device->Out(port, value);
    Accessed(c);
  }
  DeliverPendingInterrupts();
}

}  // namespace pc
