#include "platform/dos/dosmachine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

struct Fault {
  int callsLeft;
  std::uint16_t code;
};
std::array<std::vector<Fault>, static_cast<std::size_t>(dos::Service::kCount)> faults;
std::array<int, static_cast<std::size_t>(dos::Service::kCount)> callCounts{};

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

void WriteArenaHeader(std::uint16_t blockSegment, std::uint8_t type, std::uint16_t owner,
                      std::uint16_t paragraphs) {
  const std::uint32_t h = dos::internal::ArenaHeader(blockSegment);
  for (std::uint32_t i = 0; i < 16; ++i)
    WriteByte(h + i, 0);
  WriteByte(h, type);
  WriteWord(h + 1, owner);
  WriteWord(h + 3, paragraphs);
}

// A number written whole, in decimal or (where hex is allowed) as 0x and hex digits, no sign
// or blank, and at most max.
bool ParseWhole(const std::string& text, bool hexAllowed, unsigned long max, unsigned long& value) {
  const bool hex =
      hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [hex](char c) {
        return (hex ? std::isxdigit(static_cast<unsigned char>(c))
                    : std::isdigit(static_cast<unsigned char>(c))) != 0;
      }))
    return false;
  value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);  // ULONG_MAX when too large
  return value <= max;
}

// A whole decimal number of pages (more than LIM 4.0's 2,048 pages, 32 MB, are 2,048); anything
// else, a sign or a blank included, leaves the default.
int EmsPagesSetting() {
  if (emsPagesOverride >= 0)
    return emsPagesOverride;
  const char* text = std::getenv("LUNECHO_EMS_PAGES");
  unsigned long pages = 0;
  if (text == nullptr || !ParseWhole(text, false, ULONG_MAX, pages))
    return 256;
  return static_cast<int>(std::min(pages, 2048ul));
}

// LUNECHO_DOS_FAULTS: faults for a whole program run, "service:n:code" separated by commas
// (code decimal or 0x hex; "short" for a short read or write), e.g. "read:1:5,resize:2:8".
void InjectFaultsFromEnvironment() {
  static constexpr struct {
    const char* name;
    dos::Service service;
  } kNames[] = {
      {"drive", dos::Service::GetCurrentDrive},
      {"parse", dos::Service::ParseFileName},
      {"space", dos::Service::GetFreeDiskSpace},
      {"create", dos::Service::CreateFile},
      {"open", dos::Service::OpenFile},
      {"close", dos::Service::CloseHandle},
      {"read", dos::Service::ReadHandle},
      {"write", dos::Service::WriteHandle},
      {"delete", dos::Service::DeleteFile},
      {"seek", dos::Service::MoveFilePointer},
      {"attributes", dos::Service::FileAttributes},
      {"dup", dos::Service::DuplicateHandle},
      {"resize", dos::Service::ResizeMemoryBlock},
      {"exec", dos::Service::LoadAndExecute},
      {"emsframe", dos::Service::EmsGetPageFrame},
      {"emsalloc", dos::Service::EmsAllocatePages},
      {"emsmap", dos::Service::EmsMapHandlePage},
      {"emsfree", dos::Service::EmsDeallocatePages},
      {"emssave", dos::Service::EmsSavePageMap},
      {"emsrestore", dos::Service::EmsRestorePageMap},
  };
  const char* text = std::getenv("LUNECHO_DOS_FAULTS");
  if (text == nullptr)
    return;
  const std::string items(text);
  std::size_t pos = 0;
  while (pos < items.size()) {
    std::size_t end = items.find(',', pos);
    if (end == std::string::npos)
      end = items.size();
    const std::string item = items.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t c1 = item.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    if (c2 == std::string::npos)
      continue;
    const std::string name = item.substr(0, c1);
    const std::string codeText = item.substr(c2 + 1);
    unsigned long nth = 0;
    unsigned long code = dos::kShortTransfer;
    // An item that does not parse whole is dropped, never half taken.
    if (!ParseWhole(item.substr(c1 + 1, c2 - c1 - 1), false, 1000000, nth) || nth == 0 ||
        (codeText != "short" && !ParseWhole(codeText, true, 0xFFFF, code)))
      continue;
    for (const auto& n : kNames)
      if (name == n.name)
        dos::FailServiceCall(n.service, static_cast<int>(nth), static_cast<std::uint16_t>(code));
  }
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
    tail += " " + ParamStr(i);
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

void StartDosMachine(dos::FileHost& files, dos::ProgramHost& programs) {
  dos::internal::ResetFaults();
  dos::internal::ResetFiles(files);
  dos::internal::SetProgramHost(programs);
  dos::internal::ResetEms(EmsPagesSetting());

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
  WriteArenaHeader(kEnvironmentSegment, dos::internal::kArenaMore, kPrefixSegment, envParagraphs);
  WriteArenaHeader(kPrefixSegment, dos::internal::kArenaMore, kPrefixSegment, blockParagraphs);
  const auto freeSegment = static_cast<std::uint16_t>(layout.heapEnd.segment + 1);
  WriteArenaHeader(freeSegment, dos::internal::kArenaLast, 0,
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
  InjectFaultsFromEnvironment();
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

namespace dos {
namespace internal {

bool TakeFault(Service service, std::uint16_t& code) {
  const auto s = static_cast<std::size_t>(service);
  ++callCounts[s];
  bool fired = false;
  for (Fault& f : faults[s]) {
    if (--f.callsLeft == 0) {
      code = f.code;
      fired = true;
    }
  }
  std::erase_if(faults[s], [](const Fault& f) { return f.callsLeft <= 0; });
  return fired;
}

void ResetFaults() {
  for (auto& f : faults)
    f.clear();
  callCounts.fill(0);
}

std::string ReadAsciz(FarPtr text, std::size_t max) {
  std::string s;
  std::uint32_t a = LinearAddress(text);
  while (s.size() < max && a < kMemorySize) {
    const std::uint8_t c = ReadByte(a++);
    if (c == 0)
      break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

FreeBlock LargestFreeBlock() {
  FreeBlock best;
  std::uint16_t segment = kEnvironmentSegment;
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

namespace {

// A fault makes the call fail: a code that would read as success is a general failure instead.
std::uint16_t FailureCode(Service service, std::uint16_t code) {
  switch (service) {
    case Service::GetCurrentDrive:  // the drive it reports
    case Service::ParseFileName:    // the code is not used
    case Service::GetFreeDiskSpace:
      return code;
    case Service::EmsGetPageFrame:
    case Service::EmsAllocatePages:
    case Service::EmsMapHandlePage:
    case Service::EmsDeallocatePages:
    case Service::EmsSavePageMap:
    case Service::EmsRestorePageMap:
      return (code & 0xFF) == 0 ? kEmsSoftwareFault : code;  // the status is AH alone
    default:
      return code == 0 ? kAccessDenied : code;
  }
}

}  // namespace

void FailServiceCall(Service service, int nthCall, std::uint16_t code) {
  if (nthCall >= 1)
    faults[static_cast<std::size_t>(service)].push_back(Fault{nthCall, FailureCode(service, code)});
}

int ServiceCallCount(Service service) {
  return callCounts[static_cast<std::size_t>(service)];
}

// INT 21h function 19h: get the current drive.
std::uint8_t GetCurrentDrive() {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::GetCurrentDrive, code))
    return static_cast<std::uint8_t>(code);
  return internal::kCurrentDrive;  // C:, the host's current directory
}

// INT 21h function 25h: set an interrupt vector.
void SetInterruptVector(std::uint8_t number, CodeAddress handler) {
  SetVector(number, handler);
}

// INT 21h function 35h: get an interrupt vector.
CodeAddress GetInterruptVector(std::uint8_t number) {
  return GetVector(number);
}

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
    WriteArenaHeader(rest, ReadByte(h), 0, static_cast<std::uint16_t>(size - paragraphs - 1));
    WriteByte(h, internal::kArenaMore);
    WriteWord(h + 3, paragraphs);
    internal::MergeFollowingFree(rest);
  }
  WriteWord(h + 1, layout.prefixSegment);
  return ResizeResult{false, segment, 0};
}

// INT 21h function 29h: parse a file name into an unopened FCB.
ParseResult ParseFileName(std::uint8_t options, FarPtr text, FarPtr fcb) {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::ParseFileName, code))
    return ParseResult{0xFF, text};
  const std::uint32_t f = LinearAddress(fcb);
  if ((options & 0x02) == 0)
    WriteByte(f, 0);
  if ((options & 0x04) == 0)
    std::memset(MemoryAt(f + 1), ' ', 8);
  if ((options & 0x08) == 0)
    std::memset(MemoryAt(f + 9), ' ', 3);
  std::memset(MemoryAt(f + 12), 0, 4);

  std::uint32_t a = LinearAddress(text);
  auto peek = [&](std::uint32_t ahead = 0) { return static_cast<char>(ReadByte(a + ahead)); };
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto isTerminator = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(" .\"/\\[]:<|>+=;,", c) != nullptr;
  };
  while (isBlank(peek()))
    ++a;
  if ((options & 0x01) != 0 && peek() != '\0' && std::strchr(":<|>+=;,", peek()) != nullptr) {
    ++a;
    while (isBlank(peek()))
      ++a;
  }
  std::uint8_t result = 0;
  if (std::isalpha(static_cast<unsigned char>(peek())) && peek(1) == ':') {
    const auto drive = static_cast<std::uint8_t>(std::toupper(peek()) - 'A' + 1);
    WriteByte(f, drive);
    if (drive != internal::kCurrentDrive + 1)
      result = 0xFF;
    a += 2;
  }
  bool wildcard = false;
  auto field = [&](std::uint32_t at, int width) {
    int i = 0;
    bool any = false;
    while (!isTerminator(peek())) {
      char c = peek();
      ++a;
      if (i >= width)
        continue;  // DOS drops what is beyond the field
      if (!any) {
        std::memset(MemoryAt(at), ' ', static_cast<std::size_t>(width));
        any = true;
      }
      if (c == '*') {
        while (i < width)
          WriteByte(at + static_cast<std::uint32_t>(i++), '?');
        wildcard = true;
        continue;
      }
      if (c == '?')
        wildcard = true;
      WriteByte(at + static_cast<std::uint32_t>(i++),
                static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    }
  };
  field(f + 1, 8);
  if (peek() == '.') {
    ++a;
    field(f + 9, 3);
  }
  if (result == 0 && wildcard)
    result = 1;
  const auto linear = a;
  return ParseResult{
      result, FarPtr{static_cast<std::uint16_t>(text.offset + (linear - LinearAddress(text))),
                     text.segment}};
}

// INT 21h function 4Ch: terminate with an exit code.
void TerminateWithCode(std::uint8_t exitCode) {
  ReleaseTerminal();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace dos
}  // namespace pc
