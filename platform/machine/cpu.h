// The processor as the programs see it: the interrupt flag, the interrupt vector table and the
// delivery of hardware interrupts.
//
// A vector holds a code address (segment:offset, stored little-endian at 0000:n*4 of the emulated
// memory). Host routines get a code address from CodeAddressOf(); a vector that holds an address
// with no routine behind it (the BIOS's own, say) is taken as an IRET.
// A handler runs on the program's thread with the interrupt flag clear, as on the PC, and the flag
// is put back as it was when it returns.
#pragma once

#include <cstdint>

namespace pc {

using CodeAddress = std::uint32_t;  // segment in the high word, offset in the low word
using HostRoutine = void (*)();

inline constexpr CodeAddress MakeCodeAddress(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<CodeAddress>(segment) << 16) | offset;
}

// The source of hardware interrupts (the 8259). Asked at every delivery point.
class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  // Vector of the highest-priority request that may be delivered now, or -1.
  virtual int PendingVector() = 0;
  // The processor takes that request (the interrupt acknowledge cycle).
  virtual void Acknowledge(int vector) = 0;
};

void SetInterruptSource(InterruptSource* source);

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI; pending interrupts are delivered at once
bool InterruptsEnabled();

// A stable code address for a host routine (the same routine always gets the same address).
CodeAddress CodeAddressOf(HostRoutine routine);
// The routine behind a code address, or nullptr.
HostRoutine RoutineAt(CodeAddress address);

CodeAddress GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, CodeAddress address);

// Calls the handler of a vector now, as INT n would (flag cleared inside, restored after).
void CallInterrupt(std::uint8_t number);

// Delivers pending hardware interrupts while the flag is set. Used by the machine's event loop.
void DeliverPendingInterrupts();

// Clears vectors, routines' addresses stay; the flag is set. For tests and program start.
void ResetCpu();

}  // namespace pc
