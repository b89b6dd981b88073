// The emulated DOS a program runs on: its memory arena, program prefix, environment and image.
//
// Conventional memory as DOS leaves it for the running program, in rising addresses:
//   0000:0000  interrupt vector table, BIOS data, DOS itself
//   arena header + environment block (host environment, then the word 1 and the program path)
//   arena header + the program's block:
//     prefix (256 bytes), the code placed before the swap engine, the engine's resident part
//     (five routines, its resident data, RunSwapped), the swap boundary, the rest of the code,
//     the data segment (every pc::DataVar), the stack (2,000 bytes) and the heap (1,008 bytes)
//   one free block up to A000:0000 (the top of conventional memory)
// Code bytes are synthetic (only their place matters); the data segment is the real thing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/doshost.h"
#include "platform/machine/cpu.h"
#include "platform/machine/memory.h"

namespace pc {

// Bytes the engine's resident data takes, between its five routines and RunSwapped. The engine
// checks that its record has exactly this size.
inline constexpr std::uint16_t kEngineResidentDataBytes = 0x0380;

inline constexpr std::uint16_t kStackBytes = 2000;
inline constexpr std::uint16_t kHeapBytes = 1008;
inline constexpr std::uint16_t kTopOfMemorySegment = 0xA000;

struct ProgramLayout {
  std::uint16_t environmentSegment;
  std::uint16_t prefixSegment;  // the block's arena header is the paragraph below
  FarPtr engineCode;            // ReleaseOnExit, the first of the engine's resident routines
  FarPtr engineResidentData;    // kEngineResidentDataBytes, PrivateStack last
  FarPtr runSwapped;            // directly behind the resident data
  FarPtr swapBoundary;          // the first byte behind RunSwapped
  std::uint16_t stackSegment;   // the stack is stackSegment:0 .. stackSegment:kStackBytes
  FarPtr heapOrg;
  FarPtr heapEnd;
};

// The settings of one run of the machine, as the user gave them; the entry file reads them from
// where its host keeps them (the environment variables LUNECHO_EMS_PAGES and LUNECHO_DOS_FAULTS).
//  - emsPages: the EMS driver's free pages, a whole decimal number (more than 2,048 taken as
//    2,048; 0: no EMS driver); empty or anything else, a sign or blank included: 256.
//  - faults, a testing aid, makes services fail for a whole run of a program, as tests of the
//    real programs need: "service:n:code" items separated by commas, n counting that service's
//    calls from 1 (at most 1,000,000; service names: drive parse space create open close read
//    write delete seek attributes dup resize exec emsframe emsalloc emsmap emsfree emssave
//    emsrestore; code decimal or 0x hex up to FFFFh, or "short" for a read or write one byte
//    short). It can do nothing but make the n-th call fail as DOS or the EMS driver might: a code
//    that would read as success (0) is a general failure (DOS 5, EMS 80h), a failing call does
//    none of its work (a short one moves one byte fewer), and an item that does not parse whole
//    is ignored. For "drive" the code is the drive number the call reports (0 = A); "parse" and
//    "space" fail whatever the code.
struct DosSettings {
  std::string emsPages;
  std::string faults;
};

// Lays out the running program in the emulated conventional memory (arena header, prefix,
// environment block, code, data segment, stack and heap) and records the start-up values of the
// interrupt vectors the run-time then hooks. Call once, after InitRuntime and before the program
// touches any data-segment variable. Calling it again starts a fresh machine: files the program
// left open are closed, EMS is emptied, injected faults are dropped (tests rely on this).
// The files and programs are the host's (platform/host/files, platform/host/process).
void StartDosMachine(dos::FileHost& files, dos::ProgramHost& programs,
                     const DosSettings& settings = {});

const ProgramLayout& Layout();

// The run-time support's "top of the heap in use": the first byte above the heap memory in use.
FarPtr HeapTopInUse();
void SetHeapTopInUse(FarPtr top);  // the heap's own bookkeeping (and tests)

// The interrupt vectors the run-time saves at start-up, in this order, and the values it holds
// for them (kept in the data segment, as a run-time keeps its saved vectors there). Start-up
// stores the vectors as DOS gave them, then installs the run-time's own divide-error, NMI,
// Ctrl-Break, critical-error and floating-point handlers, which lie in the code above the swap
// boundary.
inline constexpr int kSavedVectorCount = 19;
inline constexpr std::uint8_t kSavedVectorNumbers[kSavedVectorCount] = {
    0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};
CodeAddress* SavedVectors();  // kSavedVectorCount entries

// The processor's stack and data segment registers as the program's own code sees them. A
// program that runs another one keeps SS:SP itself: load and execute leaves them undefined.
struct SegmentRegisters {
  std::uint16_t ss;
  std::uint16_t sp;
  std::uint16_t ds;
};
SegmentRegisters& Registers();

// Number of free EMS pages for every StartDosMachine from now (tests; overrides the settings).
// -1: the settings' again.
void SetEmsPagesForNextStart(int pages);

}  // namespace pc
