// What the parts of the DOS emulation share among themselves (not for programs).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/doshost.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/memory.h"

namespace pc::dos::internal {

// Counts the call; true when an injected fault fires now (code set to its error code).
bool TakeFault(Service service, std::uint16_t& code);
void ResetFaults();
// The faults the settings give for the run (DosSettings::faults, see dosmachine.h).
void InjectFaults(const std::string& items);
// A number written whole, in decimal or (where hex is allowed) as 0x and hex digits, no sign or
// blank, and at most max.
bool ParseWhole(const std::string& text, bool hexAllowed, unsigned long max, unsigned long& value);

// The current drive (0 = A) as the services see it (the emulation's one drive, C:).
inline constexpr std::uint8_t kCurrentDrive = 2;

// Closes every handle from 5 up, forgets kept attributes; the files are the host's from now on.
void ResetFiles(FileHost& files);
// The host that runs programs from now on.
void SetProgramHost(ProgramHost& programs);
ProgramHost& Programs();
void ResetEms(int pages);  // pages 0: no driver
bool EmsPresent();

// A NUL-terminated text of the emulated memory (at most max bytes read).
std::string ReadAsciz(FarPtr text, std::size_t max = 4096);

// The host path for a DOS path. Sets error (3 for a drive other than the current one or an empty
// path) and answers "" when it cannot be mapped. The last component and the directories may
// differ from the host names in case only.
std::string HostPathFor(const std::string& dosPath, std::uint16_t& error);

// The device name part of a path ("EMMXXXX0" for "C:\EMMXXXX0.SYS"), upper case.
std::string DeviceNameOf(const std::string& dosPath);

// The arena: the segment and size of the largest free block, and marking a block as the child's
// (split from a free block) or as free again (merged with free neighbours).
struct FreeBlock {
  std::uint16_t segment = 0;  // first paragraph of the block (its header is one below)
  std::uint16_t paragraphs = 0;
};
FreeBlock LargestFreeBlock();
// A header of the given type ('M' or 'Z'), owner and size for the block at blockSegment.
void WriteArenaHeader(std::uint16_t blockSegment, std::uint8_t type, std::uint16_t owner,
                      std::uint16_t paragraphs);
// Merges the free blocks that directly follow the block into it.
void MergeFollowingFree(std::uint16_t segment);
void OwnBlock(std::uint16_t segment, std::uint16_t owner);
void FreeBlockAt(std::uint16_t segment);

// Arena header fields.
inline constexpr std::uint8_t kArenaMore = 0x4D;  // 'M'
inline constexpr std::uint8_t kArenaLast = 0x5A;  // 'Z'
inline std::uint32_t ArenaHeader(std::uint16_t blockSegment) {
  return LinearAddress(static_cast<std::uint16_t>(blockSegment - 1), 0);
}

}  // namespace pc::dos::internal
