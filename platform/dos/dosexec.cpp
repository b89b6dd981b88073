// INT 21h function 4B00h: load and execute, as a host child process.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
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

std::uint16_t SpawnError(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case ENOEXEC:
      return kInvalidFormat;
    case E2BIG:
      return kInvalidEnvironment;
    case ENOMEM:
      return kInsufficientMemory;
    default:
      return kAccessDenied;
  }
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

}  // namespace

// INT 21h function 4B00h: load and execute. The path maps to a host file, which runs directly
// (never through a shell) with the tail's words as arguments and the environment block's strings
// as its environment, while the terminal is handed over. INT 23h's host counterpart (SIGINT,
// SIGQUIT) is the child's while it runs. Registers other than CS:IP are not kept.
DosResult LoadAndExecute(FarPtr path, FarPtr parameterBlock) {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::LoadAndExecute, code))
    return DosResult{true, code};
  const std::string dosPath = internal::ReadAsciz(path);
  if (internal::DeviceNameOf(dosPath) == "EMMXXXX0" && internal::EmsPresent())
    return DosResult{true, kFileNotFound};
  std::uint16_t error = 0;
  const std::string host = internal::HostPathFor(dosPath, error);
  if (host.empty())
    return DosResult{true, error};
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT && !internal::DirectoryPartExists(host))
      return DosResult{true, kPathNotFound};
    return DosResult{true, SpawnError(err)};
  }
  if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0)
    return DosResult{true, kAccessDenied};
  if (st.st_size == 0)
    return DosResult{true, kInvalidFormat};

  const std::uint32_t pb = LinearAddress(parameterBlock);
  std::uint16_t environment = ReadWord(pb);
  if (environment == 0)
    environment = ReadWord(LinearAddress(Layout().prefixSegment, 0x2C));
  const FarPtr tail = ReadFarPtr(pb + 2);
  std::vector<std::string> envStrings;
  if (!ReadEnvironment(environment, envStrings))
    return DosResult{true, kInvalidEnvironment};
  const internal::FreeBlock block = internal::LargestFreeBlock();
  if (block.paragraphs < kChildMinimumParagraphs)
    return DosResult{true, kInsufficientMemory};

  std::vector<std::string> args = TailArguments(tail);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host.c_str()));
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  for (int n = 0; n < 256; ++n)
    vectorsAtLoad[n] = GetVector(static_cast<std::uint8_t>(n));
  internal::OwnBlock(block.segment, block.segment);
  LoadChild(block, tail, ReadFarPtr(pb + 6), ReadFarPtr(pb + 10), environment);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&defaults, s);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {
  }, oldQuit{};
  ReleaseTerminal();
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t child = 0;
  const int rc = posix_spawn(&child, host.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  ReclaimTerminal();
  internal::FreeBlockAt(block.segment);
  // DOS returns with the caller's registers gone.
  Registers() = SegmentRegisters{block.segment, 0xFFFE, block.segment};
  if (rc != 0)
    return DosResult{true, SpawnError(rc)};
  return DosResult{false, 0};
}

CodeAddress VectorAtLastLoad(std::uint8_t number) {
  return vectorsAtLoad[number];
}

}  // namespace pc::dos
