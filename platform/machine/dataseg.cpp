/*
 * Hands out the data segment front to back from one running count, which is also the end reported
 * and the length cleared.
 */
#include "platform/machine/dataseg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

std::size_t& Used() {
  static std::size_t used = 0;
  return used;
}

}  // namespace

std::uint16_t ReserveDataBytes(std::size_t size, std::size_t align) {
  // Rounds up to the alignment: with 5 bytes used and align 4, the record starts at 8.
  std::size_t at = (Used() + align - 1) / align * align;
  if (at + size > kDataSegmentCapacity) {
    std::fprintf(stderr, "data segment full: %zu bytes asked at offset %zu\n", size, at);
    std::abort();
  }
  Used() = at + size;
  return static_cast<std::uint16_t>(at);
}

std::uint16_t DataSegmentEnd() {
  return static_cast<std::uint16_t>(Used());
}

void ClearDataSegment() {
  std::memset(MemoryAt(LinearAddress(kDataSegment, 0)), 0, Used());
}

}  // namespace pc
