// The running program laid out in conventional memory as DOS leaves it, and the start of a fresh
// machine (see dosmachine.h); the arena, the injected faults and the small calls have files of
// their own.
#include "platform/dos/dosmachine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

// Fixed places of the layout. The environment block gets whatever lies between its header and
// the program's header; the code above the swap boundary fills the room up to the data segment.
constexpr std::uint16_t kEnvironmentSegment = 0x0100;
constexpr std::uint16_t kPrefixSegment = 0x0880;
constexpr std::uint16_t kCodeBeforeEngineBytes = 0x0C00;
constexpr std::uint16_t kEngineSegment = kPrefixSegment + 0x10 + kCodeBeforeEngineBytes / 16;
constexpr std::uint16_t kEngineRoutinesBytes = 0x0140;  // ReleaseOnExit .. InstallReleaseOnExit
constexpr std::uint16_t kRunSwappedBytes = 0x0180;
// The run-time's own handlers lie in its code, the last module before the data segment.
constexpr std::uint16_t kRuntimeCodeSegment = 0x0F00;
constexpr std::uint16_t kDosKernelSegment = 0x0118;
constexpr std::uint16_t kBiosSegment = 0xF000;

struct RuntimeData {
  CodeAddress savedVectors[kSavedVectorCount];
  FarPtr heapPtr;
};
DataVar<RuntimeData> Runtime;

ProgramLayout layout{};
SegmentRegisters registers{};
int emsPagesOverride = -1;

// Deterministic bytes standing for machine code.
void FillSyntheticCode(std::uint32_t from, std::uint32_t to) {
  std::uint32_t x = 0x2545F491u ^ from;
  for (std::uint32_t a = from; a < to; ++a) {
    x = x * 1664525u + 1013904223u;
    WriteByte(a, static_cast<std::uint8_t>(x >> 24));
  }
}

std::uint16_t ParagraphsFor(std::uint32_t bytes) {
  return static_cast<std::uint16_t>((bytes + 15) / 16);
}

// A whole decimal number of pages (more than LIM 4.0's 2,048 pages, 32 MB, are 2,048); anything
// else, a sign or a blank included, leaves the default.
int EmsPagesSetting(const std::string& text) {
  if (emsPagesOverride >= 0)
    return emsPagesOverride;
  unsigned long pages = 0;
  if (!dos::internal::ParseWhole(text, false, ULONG_MAX, pages))
    return 256;
  return static_cast<int>(std::min(pages, 2048ul));
}

void BuildEnvironment(std::uint16_t paragraphs) {
  const std::uint32_t base = LinearAddress(kEnvironmentSegment, 0);
  const std::uint32_t capacity = static_cast<std::uint32_t>(paragraphs) * 16;
  std::memset(MemoryAt(base), 0, capacity);
  const std::string path = ProgramPath();
  // Room for the final NUL, the string count and the path; DOS's 32 KB limit on the strings.
  const std::uint32_t limit = std::min<std::uint32_t>(
      32767,
      capacity > path.size() + 4 ? capacity - static_cast<std::uint32_t>(path.size()) - 4 : 0);
  std::uint32_t at = 0;
  for (const std::string& e : dos::internal::Programs().Environment()) {
    const std::size_t n = e.size();
    if (n == 0 || e.find('=') == std::string::npos || at + n + 1 > limit)
      continue;
    std::memcpy(MemoryAt(base + at), e.data(), n);
    at += static_cast<std::uint32_t>(n) + 1;
  }
  if (at == 0)
    at = 1;  // an empty block is one NUL before the terminating one
  WriteByte(base + at, 0);
  ++at;
  WriteWord(base + at, 1);
  at += 2;
  std::memcpy(MemoryAt(base + at), path.data(),
              std::min<std::size_t>(path.size(), capacity - at - 1));
}

void BuildPrefix(std::uint16_t blockParagraphs) {
  const std::uint32_t p = LinearAddress(kPrefixSegment, 0);
  std::memset(MemoryAt(p), 0, 256);
  WriteByte(p + 0x00, 0xCD);
  WriteByte(p + 0x01, 0x20);
  WriteWord(p + 0x02, static_cast<std::uint16_t>(kPrefixSegment + blockParagraphs));
  for (std::uint8_t v = 0x22; v <= 0x24; ++v) {
    const CodeAddress a = GetVector(v);
    WriteWord(p + 0x0A + (v - 0x22u) * 4, static_cast<std::uint16_t>(a & 0xFFFF));
    WriteWord(p + 0x0C + (v - 0x22u) * 4, static_cast<std::uint16_t>(a >> 16));
  }
  WriteWord(p + 0x16, kDosKernelSegment);
  const std::uint8_t jft[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(MemoryAt(p + 0x18), jft, sizeof jft);
  WriteWord(p + 0x2C, kEnvironmentSegment);
  WriteWord(p + 0x32, 20);
  WriteWord(p + 0x34, 0x18);
  WriteWord(p + 0x36, kPrefixSegment);
  WriteWord(p + 0x38, 0xFFFF);
  WriteWord(p + 0x3A, 0xFFFF);
  WriteByte(p + 0x50, 0xCD);
  WriteByte(p + 0x51, 0x21);
  WriteByte(p + 0x52, 0xCB);
  for (std::uint32_t fcb : {0x5Cu, 0x6Cu})
    std::memset(MemoryAt(p + fcb + 1), ' ', 11);
  // The command tail: the parameters as the shell passed them.
  std::string tail;
  for (int i = 1; i <= ParamCount(); ++i)
    tail.append(" ").append(ParamStr(i));
  if (tail.size() > 126)
    tail.resize(126);
  WriteByte(p + 0x80, static_cast<std::uint8_t>(tail.size()));
  std::memcpy(MemoryAt(p + 0x81), tail.data(), tail.size());
  WriteByte(p + 0x81 + static_cast<std::uint32_t>(tail.size()), 0x0D);
}

// Vectors DOS and the BIOS would have set: odd offsets, so that they never name a host routine.
void FillUnsetVectors() {
  for (int n = 0; n < 256; ++n) {
    const auto v = static_cast<std::uint8_t>(n);
    if (GetVector(v) != 0)
      continue;
    const bool dosVector = n >= 0x20 && n <= 0x3F;
    const std::uint16_t segment = dosVector ? kDosKernelSegment : kBiosSegment;
    const auto offset = static_cast<std::uint16_t>((dosVector ? 0x0401 : 0xE001) + n * 6);
    SetVector(v, MakeCodeAddress(segment, offset));
  }
}

// The run-time's handlers (divide error, NMI, Ctrl-Break, critical error, floating point).
void InstallRuntimeHandlers() {
  std::uint16_t offset = 0x0200;
  for (std::uint8_t v : kSavedVectorNumbers) {
    if (v == 0x1B || v == 0x21)
      continue;  // the keyboard front end and DOS keep these
    SetVector(v, MakeCodeAddress(kRuntimeCodeSegment, offset));
    offset = static_cast<std::uint16_t>(offset + 0x20);
  }
}

}  // namespace

void StartDosMachine(dos::FileHost& files, dos::ProgramHost& programs,
                     const DosSettings& settings) {
  dos::internal::ResetFaults();
  dos::internal::ResetFiles(files);
  dos::internal::SetProgramHost(programs);
  dos::internal::ResetEms(EmsPagesSetting(settings.emsPages));

  layout.environmentSegment = kEnvironmentSegment;
  layout.prefixSegment = kPrefixSegment;
  layout.engineCode = FarPtr{0, kEngineSegment};
  layout.engineResidentData = FarPtr{kEngineRoutinesBytes, kEngineSegment};
  layout.runSwapped = FarPtr{
      static_cast<std::uint16_t>(kEngineRoutinesBytes + kEngineResidentDataBytes), kEngineSegment};
  layout.swapBoundary = FarPtr{
      static_cast<std::uint16_t>(layout.runSwapped.offset + kRunSwappedBytes), kEngineSegment};
  layout.stackSegment = static_cast<std::uint16_t>(kDataSegment + ParagraphsFor(DataSegmentEnd()));
  layout.heapOrg = FarPtr{0, static_cast<std::uint16_t>(layout.stackSegment + kStackBytes / 16)};
  layout.heapEnd = FarPtr{0, static_cast<std::uint16_t>(layout.heapOrg.segment + kHeapBytes / 16)};

  // The arena: environment, program, one free block to the top of conventional memory.
  const auto envParagraphs = static_cast<std::uint16_t>(kPrefixSegment - 1 - kEnvironmentSegment);
  const auto blockParagraphs = static_cast<std::uint16_t>(layout.heapEnd.segment - kPrefixSegment);
  dos::internal::WriteArenaHeader(kEnvironmentSegment, dos::internal::kArenaMore, kPrefixSegment,
                                  envParagraphs);
  dos::internal::WriteArenaHeader(kPrefixSegment, dos::internal::kArenaMore, kPrefixSegment,
                                  blockParagraphs);
  const auto freeSegment = static_cast<std::uint16_t>(layout.heapEnd.segment + 1);
  dos::internal::WriteArenaHeader(freeSegment, dos::internal::kArenaLast, 0,
                                  static_cast<std::uint16_t>(kTopOfMemorySegment - freeSegment));
  const char name[8] = {'L', 'U', 'N', 'E', 'C', 'H', 'O', 0};
  std::memcpy(MemoryAt(dos::internal::ArenaHeader(kPrefixSegment) + 8), name, 8);

  FillUnsetVectors();
  BuildEnvironment(envParagraphs);
  BuildPrefix(blockParagraphs);

  // Code bytes; the engine's resident data is the engine's to set up.
  FillSyntheticCode(LinearAddress(kPrefixSegment + 0x10, 0),
                    LinearAddress(layout.engineResidentData));
  std::memset(MemoryAt(LinearAddress(layout.engineResidentData)), 0, kEngineResidentDataBytes);
  FillSyntheticCode(LinearAddress(layout.runSwapped), LinearAddress(kDataSegment, 0));
  // Stack and heap start empty; the data segment is the program's.
  std::memset(MemoryAt(LinearAddress(layout.stackSegment, 0)), 0,
              LinearAddress(layout.heapEnd) - LinearAddress(layout.stackSegment, 0));

  for (int i = 0; i < kSavedVectorCount; ++i)
    Runtime->savedVectors[i] = GetVector(kSavedVectorNumbers[i]);
  InstallRuntimeHandlers();
  Runtime->heapPtr = layout.heapOrg;

  registers = SegmentRegisters{layout.stackSegment, kStackBytes, kDataSegment};
  dos::internal::InjectFaults(settings.faults);
}

const ProgramLayout& Layout() {
  return layout;
}

FarPtr HeapTopInUse() {
  return Runtime->heapPtr;
}

void SetHeapTopInUse(FarPtr top) {
  Runtime->heapPtr = top;
}

CodeAddress* SavedVectors() {
  return Runtime->savedVectors;
}

SegmentRegisters& Registers() {
  return registers;
}

void SetEmsPagesForNextStart(int pages) {
  emsPagesOverride = pages;
}

}  // namespace pc
