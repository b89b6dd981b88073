// The first 8259 programmable interrupt controller of the PC (command port 0x20, mask port 0x21).
//
// Edge-triggered as the PC programs it: a rising edge on an input latches the request (IRR) even
// while the line is masked; the CPU's acknowledge moves it to in-service (ISR), and a line of equal
// or lower priority waits until an end of interrupt clears that bit. Several devices may drive one
// input (COM1 and COM3 share IRQ 4); the input is the OR of their outputs.
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"
#include "platform/machine/ports.h"

namespace pc {

class Pic8259 final : public PortDevice, public InterruptSource {
 public:
  static constexpr std::uint16_t kCommandPort = 0x20;
  static constexpr std::uint16_t kDataPort = 0x21;
  // The mask the BIOS leaves: timer, keyboard, cascade and the floppy open; both serial lines,
  // the hard disk and the printer masked.
  static constexpr std::uint8_t kBiosMask = 0xB8;

  Pic8259();
  void Reset();

  // One driver of input irq (0..7) changes its level; source tells the drivers apart (0..31).
  void SetInput(int irq, int source, bool level);

  std::uint8_t Irr() const { return irr_; }
  std::uint8_t Isr() const { return isr_; }
  std::uint8_t Imr() const { return imr_; }
  std::uint8_t VectorBase() const { return vectorBase_; }

  bool Claims(std::uint16_t port) const override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;

  int PendingVector() override;
  void Acknowledge(int vector) override;

 private:
  void WriteCommand(std::uint8_t value);
  void WriteData(std::uint8_t value);

  std::uint32_t inputs_[8] = {};  // bit per driving source
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = kBiosMask;
  std::uint8_t vectorBase_ = 0x08;
  bool readIsr_ = false;  // OCW3 selects what a read of the command port gives
  // Initialisation sequence: the ICWs still expected on the data port.
  int icwExpected_ = 0;
  bool icw4Needed_ = false;
  bool singleMode_ = true;
};

}  // namespace pc
