#include "platform/devices/pic.h"

#include <bit>

namespace pc {

namespace {
constexpr std::uint8_t kIcw1 = 0x10;  // command port, bit 4: start initialisation
constexpr std::uint8_t kIcw1Ic4 = 0x01;
constexpr std::uint8_t kIcw1Sngl = 0x02;
constexpr std::uint8_t kOcw3 = 0x08;  // command port, bits 4-3 = 01
constexpr std::uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr std::uint8_t kOcw2SpecificEoi = 0x60;
}  // namespace

Pic8259::Pic8259() {
  Reset();
}

void Pic8259::Reset() {
  for (auto& in : inputs_)
    in = 0;
  irr_ = 0;
  isr_ = 0;
  imr_ = kBiosMask;
  vectorBase_ = 0x08;
  readIsr_ = false;
  icwExpected_ = 0;
  icw4Needed_ = false;
  singleMode_ = true;
}

void Pic8259::SetInput(int irq, int source, bool level) {
  if (irq < 0 || irq > 7 || source < 0 || source > 31)
    return;
  const bool was = inputs_[irq] != 0;
  const std::uint32_t bit = 1u << source;
  inputs_[irq] = level ? (inputs_[irq] | bit) : (inputs_[irq] & ~bit);
  // The edge is that of all sources together: a second source going high on a raised line latches
  // nothing new, and a falling level leaves the request latched.
  if (!was && inputs_[irq] != 0)
    irr_ = static_cast<std::uint8_t>(irr_ | (1u << irq));
}

bool Pic8259::Claims(std::uint16_t port) const {
  return port == kCommandPort || port == kDataPort;
}

std::uint8_t Pic8259::ReadPort(std::uint16_t port) {
  if (port == kDataPort)
    return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::WritePort(std::uint16_t port, std::uint8_t value) {
  if (port == kCommandPort)
    WriteCommand(value);
  else
    WriteData(value);
}

void Pic8259::WriteCommand(std::uint8_t value) {
  if (value & kIcw1) {
    // ICW1 clears the mask and the in-service state, then expects ICW2 (and ICW3/ICW4).
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    readIsr_ = false;
    icw4Needed_ = (value & kIcw1Ic4) != 0;
    singleMode_ = (value & kIcw1Sngl) != 0;
    icwExpected_ = 2;
    return;
  }
  // 0x0B makes later command port reads give the ISR and 0x0A the IRR; with bit 1 clear the
  // earlier choice stays.
  if ((value & 0x18) == kOcw3) {
    if (value & 0x02)
      readIsr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: only the end-of-interrupt commands matter to a PC.
  const std::uint8_t command = value & 0xE0;
  if (command == kOcw2NonSpecificEoi) {
    for (int n = 0; n < 8; ++n) {
      if (isr_ & (1u << n)) {
        isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << n));
        break;
      }
    }
  } else if (command == kOcw2SpecificEoi) {
    isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 0x07)));
  }
}

void Pic8259::WriteData(std::uint8_t value) {
  switch (icwExpected_) {
    case 2:
      vectorBase_ = value & 0xF8;
      // After ICW1 0x13 (single, with ICW4) the steps are 2, 4, 0; after 0x11 they are 2, 3, 4, 0.
      icwExpected_ = singleMode_ ? (icw4Needed_ ? 4 : 0) : 3;
      return;
    case 3:
      icwExpected_ = icw4Needed_ ? 4 : 0;
      return;
    case 4:
      icwExpected_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
  }
}

int Pic8259::PendingVector() {
  // Fully nested: IRQ 0 first; an in-service line blocks itself and everything below it.
  // The lowest line that is in service or requesting decides.
  const unsigned requests = irr_ & static_cast<std::uint8_t>(~imr_);
  const unsigned either = requests | isr_;
  if (either == 0)
    return -1;
  const int n = std::countr_zero(either);
  // With IRQ 3 in service and IRQ 4 requesting, n is 3 and nothing is delivered; IRQ 4 alone at
  // base 0x08 gives vector 12.
  return (isr_ & (1u << n)) ? -1 : vectorBase_ + n;
}

void Pic8259::Acknowledge(int vector) {
  const int n = vector - vectorBase_;
  if (n < 0 || n > 7)
    return;
  irr_ = static_cast<std::uint8_t>(irr_ & ~(1u << n));
  isr_ = static_cast<std::uint8_t>(isr_ | (1u << n));
}

}  // namespace pc
