// The swap-and-execute engine: runs another program while nearly all of the calculator's memory
// (everything from the swap boundary up to the top of the heap in use: code, data, stack) is
// parked in EMS or in a hidden swap file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/cpu.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/memory.h"

namespace lunecho {

// Chains the engine's exit handler into the run-time's exit chain. Run once at start-up, before
// the main program body.
void InstallReleaseOnExit();

// Runs the program at path with the command line while the image is swapped out. Success is
// true exactly when DOS ran the program. The command line is cut to 80 characters; the path is
// kept whole (a host directory may be deeper than DOS's 63 characters).
void RunWithSwapOut(const std::string& path, const std::string& commandLine, bool& success);

// The engine's state in the program's data (so it is part of the image while a program runs).
struct SwapEngineState {
  std::int32_t SwapByteCount;
  bool EmsInUse;
  bool SwapFileInUse;
  std::uint16_t SwapEmsHandle;
  std::uint16_t SwapFrameSegment;
  std::uint16_t SwapFileHandle;
  char SwapFilePath[80];  // NUL-terminated
  pc::CodeAddress PreviousExitHandler;
};
extern pc::DataVar<SwapEngineState> SwapState;

// The steps and services RunWithSwapOut is made of.
bool PrepareSwap(pc::FarPtr endAddress, const std::string& swapFileName);
// path: a 16-bit length followed by the characters; commandLine: a length byte followed by the
// characters (both in the emulated memory, normally the caller's stack frame). Returns 0 when DOS
// ran the program, DOS's error code when it could not load it, 1 when the image could not be
// written out or the block not shrunk; does not return when the image cannot be brought back
// (exit code 253 EMS, 254 swap file, 255 memory block).
std::uint16_t RunSwapped(pc::FarPtr path, pc::FarPtr commandLine);
void ReleaseSwap();
void ReleaseOnExit();
std::int32_t ByteDistance(pc::FarPtr from, pc::FarPtr to);
void ExchangeVectors();

bool EmsDriverPresent();
std::uint16_t GetEmsFrame();                     // 0 on failure
std::uint16_t EmsAllocate(std::uint16_t pages);  // FFFFh on failure
void EmsFree(std::uint16_t handle);
char CurrentDriveLetter();
std::int32_t FreeBytesOnDrive(std::uint8_t drive);  // 1 = A; -1 for an invalid drive
bool CreateSwapFile();
void DeleteSwapFile();

// The first byte behind RunSwapped: what lies below stays in memory during a run.
pc::FarPtr SwapBoundary();

// The engine's resident data (below the swap boundary, never part of the image), as the
// emulated memory holds it. The DOS structures are kept in DOS's byte layout.
struct SwapResidentData {
  char EmsDeviceName[9];
  std::uint8_t SwappedToEms;
  std::uint16_t RunResult;
  std::int32_t ImageByteCount;
  std::int32_t BytesLeft;
  std::uint16_t EmsHandle;
  std::uint16_t FrameSegment;
  std::uint16_t FileHandle;
  std::uint16_t PrefixSegment;
  pc::FarPtr CallerStack;
  pc::FarPtr PathAddress;
  pc::FarPtr CommandLineAddress;
  std::uint16_t FullBlockSize;
  std::uint8_t CommandTail[128];
  // 511 characters and the NUL: a host path kept whole, not cut at DOS's 63 characters.
  char ProgramPathZ[512];
  std::uint8_t Fcb1[16];
  std::uint8_t Fcb2[16];
  std::uint8_t ExecParamBlock[14];
  std::uint8_t Reserved[40];
  std::uint8_t PrivateStack[128];  // ends immediately below RunSwapped
};
SwapResidentData& Resident();

inline constexpr std::size_t kMaxProgramPath = sizeof(SwapResidentData::ProgramPathZ) - 1;

}  // namespace lunecho
