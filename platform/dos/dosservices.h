// DOS services (INT 21h) and the expanded memory manager (INT 67h) of the emulated machine, one
// function per service, with DOS's register-level results.
//
// Texts and buffers are in the emulated memory (far pointers); paths are NUL-terminated. A DOS
// service reports failure with the carry flag set and the error code in AX; an EMS service
// returns its status (AH), 0 for success. Host failures are turned into DOS error codes here.
//
// Paths: a DOS path is taken as a host path relative to the current directory, an optional
// leading "C:" (the only drive) removed; a name that matches an existing file only when case is
// ignored finds that file (TARV.EXE finds tarv.exe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/cpu.h"
#include "platform/machine/memory.h"

namespace pc::dos {

// DOS error codes used here.
inline constexpr std::uint16_t kInvalidFunction = 0x01;
inline constexpr std::uint16_t kFileNotFound = 0x02;
inline constexpr std::uint16_t kPathNotFound = 0x03;
inline constexpr std::uint16_t kTooManyOpenFiles = 0x04;
inline constexpr std::uint16_t kAccessDenied = 0x05;
inline constexpr std::uint16_t kInvalidHandle = 0x06;
inline constexpr std::uint16_t kArenaTrashed = 0x07;
inline constexpr std::uint16_t kInsufficientMemory = 0x08;
inline constexpr std::uint16_t kInvalidEnvironment = 0x0A;
inline constexpr std::uint16_t kInvalidFormat = 0x0B;
inline constexpr std::uint16_t kInvalidAccessCode = 0x0C;

// File attribute bits.
inline constexpr std::uint16_t kReadOnly = 0x01;
inline constexpr std::uint16_t kHidden = 0x02;
inline constexpr std::uint16_t kSystem = 0x04;
inline constexpr std::uint16_t kVolumeLabel = 0x08;
inline constexpr std::uint16_t kDirectory = 0x10;
inline constexpr std::uint16_t kArchive = 0x20;

struct DosResult {
  bool carry = false;    // CF
  std::uint16_t ax = 0;  // the result, or the error code when carry is set
};

struct FreeSpaceResult {
  std::uint16_t ax;  // sectors per cluster, FFFFh for an invalid drive
  std::uint16_t bx;  // free clusters
  std::uint16_t cx;  // bytes per sector
  std::uint16_t dx;  // total clusters
};

struct SeekResult {
  bool carry = false;
  std::uint16_t ax = 0;  // low word of the new position, or the error code
  std::uint16_t dx = 0;  // high word of the new position
};

struct ResizeResult {
  bool carry = false;
  std::uint16_t ax = 0;  // the block segment, or the error code
  std::uint16_t bx = 0;  // on error 8: the largest size the block can have
};

struct ParseResult {
  std::uint8_t al = 0;  // 00h parsed, 01h wildcards, FFh invalid drive letter
  FarPtr next;          // DS:SI: the first character after the parsed name
};

struct DateResult {
  std::uint16_t cx = 0;  // year, 1980 to 2099
  std::uint8_t dh = 0;   // month, 1 to 12
  std::uint8_t dl = 0;   // day, 1 to 31
  std::uint8_t al = 0;   // day of the week, 0 Sunday
};
struct TimeResult {
  std::uint8_t ch = 0;  // hours
  std::uint8_t cl = 0;  // minutes
  std::uint8_t dh = 0;  // seconds
  std::uint8_t dl = 0;  // hundredths
};

std::uint8_t GetCurrentDrive();  // 19h: AL, 0 = A
// The machine's clock, which this PC keeps in UTC (machine.h: UtcMicros).
DateResult GetDate();                                                      // 2Ah
TimeResult GetTime();                                                      // 2Ch
void SetInterruptVector(std::uint8_t number, CodeAddress handler);         // 25h
ParseResult ParseFileName(std::uint8_t options, FarPtr text, FarPtr fcb);  // 29h
CodeAddress GetInterruptVector(std::uint8_t number);                       // 35h: ES:BX
FreeSpaceResult GetFreeDiskSpace(std::uint8_t drive);                      // 36h: DL, 0 = current
DosResult CreateFile(FarPtr path, std::uint16_t attributes);               // 3Ch: handle
DosResult OpenFile(FarPtr path, std::uint8_t accessMode);                  // 3Dh: handle
DosResult CloseHandle(std::uint16_t handle);                               // 3Eh
DosResult ReadHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer);   // 3Fh
DosResult WriteHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer);  // 40h
DosResult DeleteFile(FarPtr path);                                                // 41h
SeekResult MoveFilePointer(std::uint16_t handle, std::uint8_t origin,
                           std::int32_t offset);                     // 42h: DX:AX
DosResult GetFileAttributes(FarPtr path);                            // 4300h: CX (in ax)
DosResult SetFileAttributes(FarPtr path, std::uint16_t attributes);  // 4301h
DosResult DuplicateHandle(std::uint16_t handle);                     // 45h: new handle
ResizeResult ResizeMemoryBlock(std::uint16_t segment, std::uint16_t paragraphs);  // 4Ah
// 4B00h. Runs the host file the path names as a child process with the terminal handed to it,
// and returns when it has ended (its exit code is not kept). While it runs, the free memory it
// was loaded into is overwritten.
DosResult LoadAndExecute(FarPtr path, FarPtr parameterBlock);
// Why the last load and execute that failed refused, in a few words of the host's ("not found",
// "empty", "a DOS program, which Linux cannot run") or DOS's own; handed out once, then empty.
std::string TakeExecFailureReason();
// 4Ch. Ends the process at once: the terminal is given back, no exit handler runs.
[[noreturn]] void TerminateWithCode(std::uint8_t exitCode);

// Expanded memory manager status codes used here.
inline constexpr std::uint8_t kEmsSoftwareFault = 0x80;
inline constexpr std::uint8_t kEmsInvalidHandle = 0x83;
inline constexpr std::uint8_t kEmsNoMoreHandles = 0x85;
inline constexpr std::uint8_t kEmsSaveRestoreError = 0x86;
inline constexpr std::uint8_t kEmsMorePagesThanExist = 0x87;
inline constexpr std::uint8_t kEmsMorePagesThanFree = 0x88;
inline constexpr std::uint8_t kEmsZeroPages = 0x89;
inline constexpr std::uint8_t kEmsLogicalPageOutOfRange = 0x8A;
inline constexpr std::uint8_t kEmsPhysicalPageInvalid = 0x8B;
inline constexpr std::uint8_t kEmsContextAlreadySaved = 0x8D;
inline constexpr std::uint8_t kEmsNoContextSaved = 0x8E;

inline constexpr std::uint16_t kEmsFrameSegment = 0xE000;
inline constexpr std::uint32_t kEmsPageBytes = 16384;

struct EmsResult {
  std::uint8_t ah = 0;   // status
  std::uint16_t bx = 0;  // 41h: frame segment
  std::uint16_t dx = 0;  // 43h: handle
};

EmsResult EmsGetPageFrame();                      // 41h
EmsResult EmsAllocatePages(std::uint16_t pages);  // 43h
std::uint8_t EmsMapHandlePage(std::uint8_t physicalPage, std::uint16_t logicalPage,
                              std::uint16_t handle);    // 44h
std::uint8_t EmsDeallocatePages(std::uint16_t handle);  // 45h
std::uint8_t EmsSavePageMap(std::uint16_t handle);      // 47h
std::uint8_t EmsRestorePageMap(std::uint16_t handle);   // 48h

// What the emulation holds, for tests.
bool EmsDriverInstalled();
int EmsFreePages();
int EmsHandlesInUse();
// The bytes of one logical page (what was written through the frame included); empty when the
// handle or page does not exist.
std::vector<std::uint8_t> EmsLogicalPage(std::uint16_t handle, std::uint16_t logicalPage);
int OpenHandleCount();  // handles 5 and up in use
// An interrupt vector as it was when the last program was loaded (0 before any load).
CodeAddress VectorAtLastLoad(std::uint8_t number);
// The emulated attributes of a host file (-1 when none are kept for it).
int KeptAttributes(const char* hostPath);

// Fault injection: the n-th call (1 = the next) of a service from now fails with the given
// error code (DOS) or status (EMS). For read and write, kShortTransfer makes the call succeed
// with one byte fewer than asked. 36h fails as an invalid drive, 29h with FFh, whatever the code;
// 19h returns the code as its drive number. A code that would read as success (DOS 0, an EMS
// status whose low byte is 0) fails as DOS error 5 or EMS status 80h.
enum class Service : std::uint8_t {
  GetCurrentDrive,
  ParseFileName,
  GetFreeDiskSpace,
  CreateFile,
  OpenFile,
  CloseHandle,
  ReadHandle,
  WriteHandle,
  DeleteFile,
  MoveFilePointer,
  FileAttributes,
  DuplicateHandle,
  ResizeMemoryBlock,
  LoadAndExecute,
  EmsGetPageFrame,
  EmsAllocatePages,
  EmsMapHandlePage,
  EmsDeallocatePages,
  EmsSavePageMap,
  EmsRestorePageMap,
  kCount
};
inline constexpr std::uint16_t kShortTransfer = 0xFFFF;
void FailServiceCall(Service service, int nthCall, std::uint16_t code);
// Calls of a service since the machine started.
int ServiceCallCount(Service service);

// Free disk space reported by 36h for the current drive, instead of the host's (tests):
// sectors per cluster, free clusters, bytes per sector. All 0: the host's again.
void SetDiskGeometry(std::uint16_t sectorsPerCluster, std::uint16_t freeClusters,
                     std::uint16_t bytesPerSector);

}  // namespace pc::dos
