// The real-mode address space: 1 MiB of conventional memory addressed as segment:offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr std::uint32_t kMemorySize = 0x100000;

struct FarPtr {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

inline constexpr std::uint32_t LinearAddress(std::uint16_t segment, std::uint16_t offset) {
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & (kMemorySize - 1);
}
inline constexpr std::uint32_t LinearAddress(FarPtr p) {
  return LinearAddress(p.segment, p.offset);
}

// The bytes of the address space (16-byte aligned at address 0). Accesses must stay below 1 MiB.
std::uint8_t* MemoryAt(std::uint32_t linear);
inline std::uint8_t* MemoryAt(FarPtr p) {
  return MemoryAt(LinearAddress(p));
}

std::uint8_t ReadByte(std::uint32_t linear);
void WriteByte(std::uint32_t linear, std::uint8_t value);
std::uint16_t ReadWord(std::uint32_t linear);
void WriteWord(std::uint32_t linear, std::uint16_t value);

}  // namespace pc
