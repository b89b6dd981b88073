// The program's data segment in emulated memory.
//
// Global state that must move with the program's memory image (the calculator's data sets, link
// budget, driver and engine state) is declared as a DataVar<T>: a plain, trivially copyable record
// placed in the data segment at a fixed segment. Each DataVar reserves its bytes when it is
// constructed (static initialisation); the bytes are zero until the program writes them, as the
// data of a DOS program is. The program image built by the DOS emulation puts its stack and heap
// behind the last reserved byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/machine/memory.h"

namespace pc {

inline constexpr std::uint16_t kDataSegment = 0x1000;
inline constexpr std::uint32_t kDataSegmentCapacity = 0x8000;

// Reserves size bytes aligned to align inside the data segment; returns the offset.
// Aborts with a message when the segment's capacity is exceeded (a build-time layout fault).
std::uint16_t ReserveDataBytes(std::size_t size, std::size_t align);
// First offset behind everything reserved so far.
std::uint16_t DataSegmentEnd();
// Zeroes every reserved byte (tests; the loader at program start).
void ClearDataSegment();

template <class T>
class DataVar {
  static_assert(std::is_trivially_copyable_v<T>, "data segment records must be plain");

 public:
  DataVar() : offset_(ReserveDataBytes(sizeof(T), alignof(T))) {}
  DataVar(const DataVar&) = delete;
  DataVar& operator=(const DataVar&) = delete;

  T& operator*() const { return *Pointer(); }
  T* operator->() const { return Pointer(); }
  FarPtr Address() const { return FarPtr{offset_, kDataSegment}; }
  std::uint16_t Offset() const { return offset_; }

 private:
  T* Pointer() const {
    return std::launder(reinterpret_cast<T*>(MemoryAt(LinearAddress(kDataSegment, offset_))));
  }
  std::uint16_t offset_;
};

}  // namespace pc
