/*
 * Keeps the interrupt flag, maps host routines to code addresses and back, and runs handlers
 * through the vector table in emulated memory. A routine gets its address from CodeAddressOf,
 * SetVector stores it, and CallInterrupt reads it back and looks the routine up. Hardware requests
 * take the same path once DeliverPendingInterrupts has fetched them from the source.
 */
#include "platform/machine/cpu.h"

#include <map>

#include "platform/machine/memory.h"

namespace pc {
namespace {

bool interruptFlag = true;
// Set while the delivery loop runs, so that a handler calling EnableInterrupts does not start a
// second loop inside it.
bool delivering = false;
InterruptSource* interruptSource = nullptr;

// Host routines live in a synthetic code segment above the conventional memory's programs, so
// their addresses never collide with anything the DOS emulation lays out.
constexpr std::uint16_t kHostCodeSegment = 0xF000;

// Built on first use, so static initialisers elsewhere can already ask for addresses.
std::map<HostRoutine, CodeAddress>& AddressOf() {
  static std::map<HostRoutine, CodeAddress> table;
  return table;
}
std::map<CodeAddress, HostRoutine>& RoutineOf() {
  static std::map<CodeAddress, HostRoutine> table;
  return table;
}

}  // namespace

void SetInterruptSource(InterruptSource* source) {
  interruptSource = source;
}

void DisableInterrupts() {
  interruptFlag = false;
}

void EnableInterrupts() {
  interruptFlag = true;
  DeliverPendingInterrupts();
}

bool InterruptsEnabled() {
  return interruptFlag;
}

CodeAddress CodeAddressOf(HostRoutine routine) {
  if (routine == nullptr)
    return 0;
  auto it = AddressOf().find(routine);
  if (it != AddressOf().end())
    return it->second;
  // Entries are never removed, so the size yields the next number: the first routine gets
  // F000:0010, the second F000:0020.
  const auto n = static_cast<std::uint16_t>(AddressOf().size() + 1);
  const CodeAddress address = MakeCodeAddress(kHostCodeSegment, static_cast<std::uint16_t>(n * 16));
  AddressOf()[routine] = address;
  RoutineOf()[address] = routine;
  return address;
}

HostRoutine RoutineAt(CodeAddress address) {
  auto it = RoutineOf().find(address);
  return it == RoutineOf().end() ? nullptr : it->second;
}

CodeAddress GetVector(std::uint8_t number) {
  // Four bytes a vector: number 8 has its offset word at 0000:0020 and its segment word at
  // 0000:0022.
  const std::uint32_t at = static_cast<std::uint32_t>(number) * 4;
  return (static_cast<CodeAddress>(ReadWord(at + 2)) << 16) | ReadWord(at);
}

void SetVector(std::uint8_t number, CodeAddress address) {
  const std::uint32_t at = static_cast<std::uint32_t>(number) * 4;
  WriteWord(at, static_cast<std::uint16_t>(address & 0xFFFF));
  WriteWord(at + 2, static_cast<std::uint16_t>(address >> 16));
}

void CallInterrupt(std::uint8_t number) {
  const bool saved = interruptFlag;
  interruptFlag = false;
  if (HostRoutine routine = RoutineAt(GetVector(number)))
    routine();
  interruptFlag = saved;
}

void DeliverPendingInterrupts() {
  if (delivering || interruptSource == nullptr)
    return;
  delivering = true;
  // Bounded: a source that keeps requesting without being served must not hang the machine.
  for (int i = 0; i < 1024 && interruptFlag; ++i) {
    const int vector = interruptSource->PendingVector();
    if (vector < 0)
      break;
    interruptSource->Acknowledge(vector);
    CallInterrupt(static_cast<std::uint8_t>(vector));
  }
  delivering = false;
}

void ResetCpu() {
  // Address 0 is never given to a routine, so calling a cleared vector does nothing.
  for (int n = 0; n < 256; ++n)
    SetVector(static_cast<std::uint8_t>(n), 0);
  interruptFlag = true;
}

}  // namespace pc
