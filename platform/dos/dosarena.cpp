// DOS's memory arena: the chain of blocks, each behind its header, from the environment block up
// to the top of conventional memory.
#include <cstdint>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"

namespace pc::dos {
namespace internal {

void WriteArenaHeader(std::uint16_t blockSegment, std::uint8_t type, std::uint16_t owner,
                      std::uint16_t paragraphs) {
  const std::uint32_t h = dos::internal::ArenaHeader(blockSegment);
  for (std::uint32_t i = 0; i < 16; ++i)
    WriteByte(h + i, 0);
  WriteByte(h, type);
  WriteWord(h + 1, owner);
  WriteWord(h + 3, paragraphs);
}

FreeBlock LargestFreeBlock() {
  FreeBlock best;
  std::uint16_t segment = Layout().environmentSegment;  // the first block
  for (int guard = 0; guard < 1024 && segment < kTopOfMemorySegment; ++guard) {
    const std::uint32_t h = ArenaHeader(segment);
    const std::uint8_t type = ReadByte(h);
    if (type != kArenaMore && type != kArenaLast)
      break;
    const std::uint16_t size = ReadWord(h + 3);
    if (ReadWord(h + 1) == 0 && size > best.paragraphs)
      best = FreeBlock{segment, size};
    if (type == kArenaLast)
      break;
    segment = static_cast<std::uint16_t>(segment + size + 1);
  }
  return best;
}

void OwnBlock(std::uint16_t segment, std::uint16_t owner) {
  WriteWord(ArenaHeader(segment) + 1, owner);
}

// Merges the free blocks that directly follow the block into it.
void MergeFollowingFree(std::uint16_t segment) {
  const std::uint32_t h = ArenaHeader(segment);
  while (ReadByte(h) == kArenaMore) {
    const auto next = static_cast<std::uint16_t>(segment + ReadWord(h + 3) + 1);
    const std::uint32_t nh = ArenaHeader(next);
    const std::uint8_t nextType = ReadByte(nh);
    if ((nextType != kArenaMore && nextType != kArenaLast) || ReadWord(nh + 1) != 0)
      break;
    WriteWord(h + 3, static_cast<std::uint16_t>(ReadWord(h + 3) + ReadWord(nh + 3) + 1));
    WriteByte(h, nextType);
  }
}

void FreeBlockAt(std::uint16_t segment) {
  OwnBlock(segment, 0);
  MergeFollowingFree(segment);
}

}  // namespace internal

// INT 21h function 4Ah: resize a memory block. A grow first takes in the free blocks directly
// above; when that is not enough the block stays as large as it could get.
ResizeResult ResizeMemoryBlock(std::uint16_t segment, std::uint16_t paragraphs) {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::ResizeMemoryBlock, code))
    return ResizeResult{true, code, 0};
  const std::uint32_t h = internal::ArenaHeader(segment);
  const std::uint8_t type = ReadByte(h);
  if (type != internal::kArenaMore && type != internal::kArenaLast)
    return ResizeResult{true, kArenaTrashed, 0};
  if (paragraphs > ReadWord(h + 3)) {
    internal::MergeFollowingFree(segment);
    const std::uint16_t available = ReadWord(h + 3);
    if (paragraphs > available)
      return ResizeResult{true, kInsufficientMemory, available};
  }
  const std::uint16_t size = ReadWord(h + 3);
  if (paragraphs < size) {
    const auto rest = static_cast<std::uint16_t>(segment + paragraphs + 1);
    internal::WriteArenaHeader(rest, ReadByte(h), 0,
                               static_cast<std::uint16_t>(size - paragraphs - 1));
    WriteByte(h, internal::kArenaMore);
    WriteWord(h + 3, paragraphs);
    internal::MergeFollowingFree(rest);
  }
  WriteWord(h + 1, Layout().prefixSegment);
  return ResizeResult{false, segment, 0};
}

}  // namespace pc::dos
