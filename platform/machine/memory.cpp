#include "platform/machine/memory.h"

namespace pc {
namespace {

// A little slack above 1 MiB so that a record placed near the top can be read whole.
alignas(64) std::uint8_t memory[kMemorySize + 0x10000];

}  // namespace

std::uint8_t* MemoryAt(std::uint32_t linear) {
  return memory + linear;
}

std::uint8_t ReadByte(std::uint32_t linear) {
  return memory[linear & (kMemorySize - 1)];
}

void WriteByte(std::uint32_t linear, std::uint8_t value) {
  memory[linear & (kMemorySize - 1)] = value;
}

std::uint16_t ReadWord(std::uint32_t linear) {
  return static_cast<std::uint16_t>(ReadByte(linear) | (ReadByte(linear + 1) << 8));
}

void WriteWord(std::uint32_t linear, std::uint16_t value) {
  WriteByte(linear, static_cast<std::uint8_t>(value & 0xFF));
  WriteByte(linear + 1, static_cast<std::uint8_t>(value >> 8));
}

}  // namespace pc
