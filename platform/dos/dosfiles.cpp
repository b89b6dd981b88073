// INT 21h file services over host files, with DOS's handle table and the attributes DOS keeps
// but a host file system does not (hidden, system, read-only as DOS sees it).
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>

#include "platform/dos/doshost.h"
#include "platform/dos/dosinternal.h"
#include "platform/dos/dosnames.h"
#include "platform/dos/dosservices.h"

namespace pc::dos {
namespace {

enum class HandleKind { Free, Standard, File, EmsDevice };
struct Handle {
  HandleKind kind = HandleKind::Free;
  int file = -1;  // the host's number for it
};
constexpr int kHandleCount = 20;  // the prefix's job file table
constexpr int kFirstProgramHandle = 5;
std::array<Handle, kHandleCount> handles;

std::map<std::string, std::uint16_t> keptAttributes;

struct Geometry {
  std::uint16_t sectorsPerCluster = 0, freeClusters = 0, bytesPerSector = 0;
};
Geometry geometry;

FileHost* host = nullptr;

std::string AbsoluteKey(const std::string& hostPath) {
  return host->Absolute(hostPath);
}

bool KeptReadOnly(const std::string& hostPath) {
  auto it = keptAttributes.find(AbsoluteKey(hostPath));
  return it != keptAttributes.end() && (it->second & kReadOnly) != 0;
}

int FreeHandleSlot() {
  for (int h = kFirstProgramHandle; h < kHandleCount; ++h)
    if (handles[static_cast<std::size_t>(h)].kind == HandleKind::Free)
      return h;
  return -1;
}

Handle* ProgramHandle(std::uint16_t h) {
  if (h >= kHandleCount)
    return nullptr;
  Handle& e = handles[h];
  return e.kind == HandleKind::File || e.kind == HandleKind::EmsDevice ? &e : nullptr;
}

}  // namespace

namespace {

std::uint32_t ClampedCount(FarPtr buffer, std::uint16_t count) {
  const std::uint32_t start = LinearAddress(buffer);
  return std::min<std::uint32_t>(count, kMemorySize - start);
}

}  // namespace

namespace internal {

void ResetFiles(FileHost& files) {
  for (int h = 0; h < kHandleCount; ++h) {
    Handle& e = handles[static_cast<std::size_t>(h)];
    if (e.kind == HandleKind::File && e.file >= 0)
      host->Close(e.file);  // the host that opened it
    e = Handle{};
    if (h < kFirstProgramHandle)
      e.kind = HandleKind::Standard;
  }
  keptAttributes.clear();
  geometry = Geometry{};
  host = &files;
}

std::string DeviceNameOf(const std::string& dosPath) {
  std::size_t start = dosPath.find_last_of("/\\:");
  std::string name = start == std::string::npos ? dosPath : dosPath.substr(start + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string HostPathFor(const std::string& dosPath, std::uint16_t& error) {
  std::string s = dosPath;
  if (s.size() >= 2 && s[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(s[0])) != 'A' + kCurrentDrive) {
      error = kPathNotFound;
      return {};
    }
    s.erase(0, 2);
  }
  if (s.empty()) {
    error = kPathNotFound;
    return {};
  }
  // Each component as it is, or the one existing entry that differs from it in case only.
  return host->MatchCase(s);
}

}  // namespace internal

using internal::HostPathFor;
using internal::ReadAsciz;
using internal::TakeFault;

namespace {

// What a read or write moves: the count (within the memory; one byte fewer for an injected short
// transfer) on the file's host descriptor, or the failure that ends the call before it moves any.
struct Transfer {
  DosResult failure;
  int file = -1;
  std::uint32_t bytes = 0;
};

Transfer StartTransfer(Service service, std::uint16_t handle, std::uint16_t count, FarPtr buffer) {
  Transfer t;
  t.bytes = ClampedCount(buffer, count);
  std::uint16_t code = 0;
  if (TakeFault(service, code)) {
    if (code != kShortTransfer) {
      t.failure = DosResult{true, code};
      return t;
    }
    t.bytes = t.bytes > 0 ? t.bytes - 1 : 0;
  }
  const Handle* h = ProgramHandle(handle);
  if (h == nullptr)
    t.failure = DosResult{true, kInvalidHandle};
  else if (h->kind != HandleKind::File)
    t.failure = DosResult{true, kAccessDenied};
  else
    t.file = h->file;
  return t;
}

DosResult Moved(HostCount moved) {
  if (moved.error != 0)
    return DosResult{true, moved.error};
  return DosResult{false, static_cast<std::uint16_t>(moved.count)};
}

// The host entry a DOS path names and its status, or the error DOS gives when there is none.
DosResult FindEntry(FarPtr path, std::string& hostPath, HostEntry& entry) {
  std::uint16_t error = 0;
  hostPath = HostPathFor(ReadAsciz(path), error);
  if (hostPath.empty())
    return DosResult{true, error};
  entry = host->Look(hostPath);
  if (entry.error != 0)
    return DosResult{true, entry.error};
  return DosResult{};
}

}  // namespace

std::string TrueName(const std::string& path) {
  return path.empty() ? path : host->MatchCase(path);
}

bool FileExists(const std::string& path) {
  if (path.empty())
    return false;
  const HostEntry entry = host->Look(TrueName(path));
  return entry.error == 0 && !entry.isDirectory;
}

// INT 21h function 36h: free disk space. The product of the three factors is kept within a
// signed 32-bit value (64 sectors of 512 bytes per cluster, at most FFFFh clusters).
FreeSpaceResult GetFreeDiskSpace(std::uint8_t drive) {
  std::uint16_t code = 0;
  if (TakeFault(Service::GetFreeDiskSpace, code))
    return FreeSpaceResult{0xFFFF, 0, 0, 0};
  const auto current = static_cast<std::uint8_t>(internal::kCurrentDrive + 1);
  if (drive != 0 && drive != current)
    return FreeSpaceResult{0xFFFF, 0, 0, 0};
  if (geometry.sectorsPerCluster != 0)
    return FreeSpaceResult{geometry.sectorsPerCluster, geometry.freeClusters,
                           geometry.bytesPerSector, geometry.freeClusters};
  constexpr std::uint64_t kClusterBytes = 64 * 512;
  std::uint64_t freeBytes = 0, totalBytes = 0;
  if (!host->Space(freeBytes, totalBytes))
    return FreeSpaceResult{64, 0, 512, 0};
  return FreeSpaceResult{
      64, static_cast<std::uint16_t>(std::min<std::uint64_t>(freeBytes / kClusterBytes, 0xFFFF)),
      512, static_cast<std::uint16_t>(std::min<std::uint64_t>(totalBytes / kClusterBytes, 0xFFFF))};
}

// INT 21h function 3Ch: create or truncate a file. A symbolic link at the name is not followed
// (the create fails), the file is the owner's only, and only a regular file of the user's own
// is truncated.
DosResult CreateFile(FarPtr path, std::uint16_t attributes) {
  std::uint16_t code = 0;
  if (TakeFault(Service::CreateFile, code))
    return DosResult{true, code};
  if ((attributes & ~(kReadOnly | kHidden | kSystem | kArchive)) != 0)
    return DosResult{true, kAccessDenied};
  const std::string dosPath = ReadAsciz(path);
  if (internal::DeviceNameOf(dosPath) == "EMMXXXX0" && internal::EmsPresent())
    return DosResult{true, kAccessDenied};
  std::uint16_t error = 0;
  const std::string hostPath = HostPathFor(dosPath, error);
  if (hostPath.empty())
    return DosResult{true, error};
  if (KeptReadOnly(hostPath))
    return DosResult{true, kAccessDenied};
  const int slot = FreeHandleSlot();
  if (slot < 0)
    return DosResult{true, kTooManyOpenFiles};
  const HostOpen created = host->Create(hostPath);
  if (created.error != 0)
    return DosResult{true, created.error};
  handles[static_cast<std::size_t>(slot)] = Handle{HandleKind::File, created.file};
  keptAttributes[AbsoluteKey(hostPath)] = static_cast<std::uint16_t>(attributes | kArchive);
  return DosResult{false, static_cast<std::uint16_t>(slot)};
}

// INT 21h function 3Dh: open an existing file. Device names are matched first, whatever the
// directory and extension: "EMMXXXX0" is there while an EMS driver is.
DosResult OpenFile(FarPtr path, std::uint8_t accessMode) {
  std::uint16_t code = 0;
  if (TakeFault(Service::OpenFile, code))
    return DosResult{true, code};
  const int access = accessMode & 0x07;
  if (access > 2)
    return DosResult{true, kInvalidAccessCode};
  const std::string dosPath = ReadAsciz(path);
  const int slot = FreeHandleSlot();
  if (internal::DeviceNameOf(dosPath) == "EMMXXXX0" && internal::EmsPresent()) {
    if (slot < 0)
      return DosResult{true, kTooManyOpenFiles};
    handles[static_cast<std::size_t>(slot)] = Handle{HandleKind::EmsDevice, -1};
    return DosResult{false, static_cast<std::uint16_t>(slot)};
  }
  std::uint16_t error = 0;
  const std::string hostPath = HostPathFor(dosPath, error);
  if (hostPath.empty())
    return DosResult{true, error};
  if (access != 0 && KeptReadOnly(hostPath))
    return DosResult{true, kAccessDenied};
  if (slot < 0)
    return DosResult{true, kTooManyOpenFiles};
  const HostOpen opened = host->Open(hostPath, access);
  if (opened.error != 0)
    return DosResult{true, opened.error};
  handles[static_cast<std::size_t>(slot)] = Handle{HandleKind::File, opened.file};
  return DosResult{false, static_cast<std::uint16_t>(slot)};
}

// INT 21h function 3Eh: close a handle.
DosResult CloseHandle(std::uint16_t handle) {
  std::uint16_t code = 0;
  if (TakeFault(Service::CloseHandle, code))
    return DosResult{true, code};
  Handle* h = ProgramHandle(handle);
  if (h == nullptr)
    return DosResult{true, kInvalidHandle};
  if (h->file >= 0)
    host->Close(h->file);
  *h = Handle{};
  return DosResult{false, 0};
}

// INT 21h function 3Fh: read from a handle at its file pointer.
DosResult ReadHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer) {
  const Transfer t = StartTransfer(Service::ReadHandle, handle, count, buffer);
  if (t.failure.carry)
    return t.failure;
  return Moved(host->Read(t.file, MemoryAt(LinearAddress(buffer)), t.bytes));
}

// INT 21h function 40h: write to a handle at its file pointer; a count of 0 sets the file's
// length to the pointer. Fewer bytes than asked without an error means the disk is full.
DosResult WriteHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer) {
  const Transfer t = StartTransfer(Service::WriteHandle, handle, count, buffer);
  if (t.failure.carry)
    return t.failure;
  if (count == 0) {
    if (const std::uint16_t error = host->Truncate(t.file); error != 0)
      return DosResult{true, error};
    return DosResult{false, 0};
  }
  return Moved(host->Write(t.file, MemoryAt(LinearAddress(buffer)), t.bytes));
}

// INT 21h function 41h: delete a file (a read-only one only after its attribute is cleared).
DosResult DeleteFile(FarPtr path) {
  std::uint16_t code = 0;
  if (TakeFault(Service::DeleteFile, code))
    return DosResult{true, code};
  std::uint16_t error = 0;
  const std::string hostPath = HostPathFor(ReadAsciz(path), error);
  if (hostPath.empty())
    return DosResult{true, error};
  if (KeptReadOnly(hostPath))
    return DosResult{true, kAccessDenied};
  if (const std::uint16_t deleteError = host->Delete(hostPath); deleteError != 0)
    return DosResult{true, deleteError};
  keptAttributes.erase(AbsoluteKey(hostPath));
  return DosResult{false, 0};
}

// INT 21h function 42h: move a handle's file pointer; DX:AX is the new position.
SeekResult MoveFilePointer(std::uint16_t handle, std::uint8_t origin, std::int32_t offset) {
  std::uint16_t code = 0;
  if (TakeFault(Service::MoveFilePointer, code))
    return SeekResult{true, code, 0};
  Handle* h = ProgramHandle(handle);
  if (h == nullptr)
    return SeekResult{true, kInvalidHandle, 0};
  if (origin > 2)
    return SeekResult{true, kInvalidFunction, 0};
  if (h->kind != HandleKind::File)
    return SeekResult{false, 0, 0};
  const HostCount at = host->Seek(h->file, origin, offset);
  if (at.error != 0)
    return SeekResult{true, at.error, 0};
  const std::uint32_t pos = at.count;
  return SeekResult{false, static_cast<std::uint16_t>(pos & 0xFFFF),
                    static_cast<std::uint16_t>(pos >> 16)};
}

// INT 21h function 4300h: get a file's attributes (CX, returned in ax).
DosResult GetFileAttributes(FarPtr path) {
  std::uint16_t code = 0;
  if (TakeFault(Service::FileAttributes, code))
    return DosResult{true, code};
  std::string hostPath;
  HostEntry entry;
  if (const DosResult found = FindEntry(path, hostPath, entry); found.carry)
    return found;
  auto it = keptAttributes.find(AbsoluteKey(hostPath));
  if (it != keptAttributes.end())
    return DosResult{false, it->second};
  return DosResult{false, entry.isDirectory ? kDirectory : kArchive};
}

// INT 21h function 4301h: set a file's attributes (not the directory or volume-label bits).
DosResult SetFileAttributes(FarPtr path, std::uint16_t attributes) {
  std::uint16_t code = 0;
  if (TakeFault(Service::FileAttributes, code))
    return DosResult{true, code};
  if ((attributes & ~(kReadOnly | kHidden | kSystem | kArchive)) != 0)
    return DosResult{true, kAccessDenied};
  std::string hostPath;
  HostEntry entry;
  if (const DosResult found = FindEntry(path, hostPath, entry); found.carry)
    return found;
  if (entry.isDirectory)
    return DosResult{true, kAccessDenied};
  keptAttributes[AbsoluteKey(hostPath)] = attributes;
  return DosResult{false, 0};
}

// INT 21h function 45h: duplicate a handle (both share one file pointer).
DosResult DuplicateHandle(std::uint16_t handle) {
  std::uint16_t code = 0;
  if (TakeFault(Service::DuplicateHandle, code))
    return DosResult{true, code};
  Handle* h = ProgramHandle(handle);
  if (h == nullptr)
    return DosResult{true, kInvalidHandle};
  const int slot = FreeHandleSlot();
  if (slot < 0)
    return DosResult{true, kTooManyOpenFiles};
  Handle copy = *h;
  if (copy.file >= 0) {
    const HostOpen duplicate = host->Duplicate(copy.file);
    if (duplicate.error != 0)
      return DosResult{true, duplicate.error};
    copy.file = duplicate.file;
  }
  handles[static_cast<std::size_t>(slot)] = copy;
  return DosResult{false, static_cast<std::uint16_t>(slot)};
}

int OpenHandleCount() {
  return static_cast<int>(
      std::count_if(handles.begin() + kFirstProgramHandle, handles.end(),
                    [](const Handle& h) { return h.kind != HandleKind::Free; }));
}

int KeptAttributes(const char* hostPath) {
  auto it = keptAttributes.find(AbsoluteKey(hostPath));
  return it == keptAttributes.end() ? -1 : it->second;
}

void SetDiskGeometry(std::uint16_t sectorsPerCluster, std::uint16_t freeClusters,
                     std::uint16_t bytesPerSector) {
  geometry = Geometry{sectorsPerCluster, freeClusters, bytesPerSector};
}

}  // namespace pc::dos
