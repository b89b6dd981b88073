// INT 21h function 4B00h: load and execute, as a host child process.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/runtime.h"

namespace pc::dos {
namespace {

// A child needs at least this much conventional memory (64 KB) to be loaded at all.
constexpr std::uint16_t kChildMinimumParagraphs = 0x1000;
constexpr std::uint32_t kEnvironmentLimit = 32768;
// What a loaded program leaves in the memory it was given.
constexpr std::uint8_t kChildFill = 0xCC;

CodeAddress vectorsAtLoad[256] = {};
ProgramHost* programs = nullptr;
std::string failureReason;  // of the last load and execute that failed, until taken

DosResult Refused(std::uint16_t code, std::string reason) {
  failureReason = std::move(reason);
  return DosResult{true, code};
}

FarPtr ReadFarPtr(std::uint32_t at) {
  return FarPtr{ReadWord(at), ReadWord(at + 2)};
}

// The strings of an environment block, or false when it has no end within DOS's limit.
bool ReadEnvironment(std::uint16_t segment, std::vector<std::string>& strings) {
  const std::uint32_t base = LinearAddress(segment, 0);
  std::uint32_t at = 0;
  while (at < kEnvironmentLimit && base + at < kMemorySize) {
    std::string s;
    while (at < kEnvironmentLimit && base + at < kMemorySize && ReadByte(base + at) != 0)
      s.push_back(static_cast<char>(ReadByte(base + at++)));
    if (at >= kEnvironmentLimit || base + at >= kMemorySize)
      return false;
    ++at;  // the NUL
    if (s.empty())
      return true;
    strings.push_back(std::move(s));
  }
  return false;
}

// The command tail's words become the child's arguments.
std::vector<std::string> TailArguments(FarPtr tail) {
  const std::uint32_t a = LinearAddress(tail);
  const std::uint8_t count = ReadByte(a);
  std::vector<std::string> words;
  std::string word;
  for (std::uint32_t i = 0; i < count && i < 126; ++i) {
    const char c = static_cast<char>(ReadByte(a + 1 + i));
    if (c == '\r')
      break;
    if (c == ' ' || c == '\t') {
      if (!word.empty())
        words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

// The child's prefix at the start of its block, the rest of the block overwritten.
void LoadChild(internal::FreeBlock block, FarPtr tail, FarPtr fcb1, FarPtr fcb2,
               std::uint16_t environment) {
  const std::uint32_t base = LinearAddress(block.segment, 0);
  std::memset(MemoryAt(base), kChildFill, static_cast<std::size_t>(block.paragraphs) * 16);
  std::memset(MemoryAt(base), 0, 256);
  WriteByte(base, 0xCD);
  WriteByte(base + 1, 0x20);
  WriteWord(base + 2, static_cast<std::uint16_t>(block.segment + block.paragraphs));
  WriteWord(base + 0x16, Layout().prefixSegment);
  WriteWord(base + 0x2C, environment);
  std::memcpy(MemoryAt(base + 0x5C), MemoryAt(LinearAddress(fcb1)), 12);
  std::memcpy(MemoryAt(base + 0x6C), MemoryAt(LinearAddress(fcb2)), 12);
  std::memcpy(MemoryAt(base + 0x80), MemoryAt(LinearAddress(tail)), 128);
}

// What the parameter block gives the child: its environment block and strings, its command tail
// and the tail's words (read before the child's memory is overwritten, which may hold them).
struct ChildStart {
  std::uint16_t environment = 0;
  FarPtr tail;
  std::vector<std::string> environmentStrings;
  std::vector<std::string> arguments;
};

DosResult ReadParameterBlock(FarPtr parameterBlock, ChildStart& start) {
  const std::uint32_t pb = LinearAddress(parameterBlock);
  start.environment = ReadWord(pb);
  if (start.environment == 0)
    start.environment = ReadWord(LinearAddress(Layout().prefixSegment, 0x2C));
  start.tail = ReadFarPtr(pb + 2);
  start.arguments = TailArguments(start.tail);
  if (!ReadEnvironment(start.environment, start.environmentStrings))
    return DosResult{true, kInvalidEnvironment};
  return DosResult{};
}

}  // namespace

namespace internal {

void SetProgramHost(ProgramHost& host) {
  programs = &host;
}

ProgramHost& Programs() {
  return *programs;
}

}  // namespace internal

// INT 21h function 4B00h: load and execute. The path maps to a host file, which runs directly
// (never through a shell) with the tail's words as arguments and the environment block's strings
// as its environment, while the terminal is handed over. INT 23h's host counterpart (SIGINT,
// SIGQUIT) is the child's while it runs. Registers other than CS:IP are not kept.
DosResult LoadAndExecute(FarPtr path, FarPtr parameterBlock) {
  failureReason.clear();
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::LoadAndExecute, code))
    return Refused(code, "DOS error " + std::to_string(code));
  const std::string dosPath = internal::ReadAsciz(path);
  if (internal::DeviceNameOf(dosPath) == "EMMXXXX0" && internal::EmsPresent())
    return Refused(kFileNotFound, "a device, not a program");
  std::uint16_t error = 0;
  const std::string host = internal::HostPathFor(dosPath, error);
  if (host.empty())
    return Refused(error, "not a path this DOS has");
  if (const std::uint16_t notRunnable = programs->CheckRunnable(host); notRunnable != 0)
    return Refused(notRunnable, programs->LastFailure());
  ChildStart start;
  if (const DosResult read = ReadParameterBlock(parameterBlock, start); read.carry)
    return Refused(read.ax, "a bad parameter block or environment");
  const internal::FreeBlock block = internal::LargestFreeBlock();
  if (block.paragraphs < kChildMinimumParagraphs)
    return Refused(kInsufficientMemory, "not enough free memory to load it");

  for (int n = 0; n < 256; ++n)
    vectorsAtLoad[n] = GetVector(static_cast<std::uint8_t>(n));
  internal::OwnBlock(block.segment, block.segment);
  const std::uint32_t pb = LinearAddress(parameterBlock);
  LoadChild(block, start.tail, ReadFarPtr(pb + 6), ReadFarPtr(pb + 10), start.environment);

  ReleaseTerminal();
  const std::uint16_t ran = programs->Run(host, start.arguments, start.environmentStrings);
  ReclaimTerminal();
  internal::FreeBlockAt(block.segment);
  // DOS returns with the caller's registers gone.
  Registers() = SegmentRegisters{block.segment, 0xFFFE, block.segment};
  if (ran != 0)
    return Refused(ran, programs->LastFailure());
  return DosResult{false, 0};
}

std::string TakeExecFailureReason() {
  return std::exchange(failureReason, std::string());
}

CodeAddress VectorAtLastLoad(std::uint8_t number) {
  return vectorsAtLoad[number];
}

}  // namespace pc::dos
