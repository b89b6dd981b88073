// INT 21h file services over host files, with DOS's handle table and the attributes DOS keeps
// but a host file system does not (hidden, system, read-only as DOS sees it).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosservices.h"

namespace pc::dos {
namespace {

enum class HandleKind { Free, Standard, File, EmsDevice };
struct Handle {
  HandleKind kind = HandleKind::Free;
  int fd = -1;
};
constexpr int kHandleCount = 20;  // the prefix's job file table
constexpr int kFirstProgramHandle = 5;
std::array<Handle, kHandleCount> handles;

std::map<std::string, std::uint16_t> keptAttributes;

struct Geometry {
  std::uint16_t sectorsPerCluster = 0, freeClusters = 0, bytesPerSector = 0;
};
Geometry geometry;

std::string AbsoluteKey(const std::string& hostPath) {
  if (!hostPath.empty() && hostPath[0] == '/')
    return hostPath;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    return hostPath;
  return std::string(cwd) + "/" + hostPath;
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

std::uint16_t OpenErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    default:
      return kAccessDenied;
  }
}

}  // namespace

bool internal::DirectoryPartExists(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string::npos)
    return true;
  struct stat st {};
  const std::string dir = slash == 0 ? "/" : hostPath.substr(0, slash);
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::uint32_t ClampedCount(FarPtr buffer, std::uint16_t count) {
  const std::uint32_t start = LinearAddress(buffer);
  return std::min<std::uint32_t>(count, kMemorySize - start);
}

}  // namespace

namespace internal {

void ResetFiles() {
  for (int h = 0; h < kHandleCount; ++h) {
    Handle& e = handles[static_cast<std::size_t>(h)];
    if (e.kind == HandleKind::File && e.fd >= 0)
      close(e.fd);
    e = Handle{};
    if (h < kFirstProgramHandle)
      e.kind = HandleKind::Standard;
  }
  keptAttributes.clear();
  geometry = Geometry{};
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
  auto join = [](const std::string& dir, const std::string& name) {
    if (dir.empty())
      return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
  };
  std::string result = s[0] == '/' ? "/" : "";
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string::npos)
      end = s.size();
    const std::string part = s.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty())
      continue;
    std::string chosen = part;
    struct stat st {};
    if (lstat(join(result, part).c_str(), &st) != 0 && part != "." && part != "..") {
      if (DIR* d = opendir(result.empty() ? "." : result.c_str())) {
        while (dirent* e = readdir(d)) {
          if (strcasecmp(e->d_name, part.c_str()) == 0) {
            chosen = e->d_name;
            break;
          }
        }
        closedir(d);
      }
    }
    result = join(result, chosen);
  }
  return result;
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
  int fd = -1;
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
    t.fd = h->fd;
  return t;
}

// Moves the bytes of a transfer through the host call (read or write) until all are moved, the
// file ends or the disk is full; the count moved, or DOS error 5.
template <class HostCall>
DosResult MoveBytes(const Transfer& t, FarPtr buffer, HostCall call) {
  std::uint32_t done = 0;
  while (done < t.bytes) {
    const ssize_t n = call(t.fd, MemoryAt(LinearAddress(buffer) + done), t.bytes - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == ENOSPC || errno == EFBIG))
      break;
    if (n < 0)
      return DosResult{true, kAccessDenied};
    if (n == 0)
      break;
    done += static_cast<std::uint32_t>(n);
  }
  return DosResult{false, static_cast<std::uint16_t>(done)};
}

// The host entry a DOS path names and its status, or the error DOS gives when there is none.
DosResult FindEntry(FarPtr path, std::string& host, struct stat& st) {
  std::uint16_t error = 0;
  host = HostPathFor(ReadAsciz(path), error);
  if (host.empty())
    return DosResult{true, error};
  if (lstat(host.c_str(), &st) != 0)
    return DosResult{true, errno == ENOENT && internal::DirectoryPartExists(host) ? kFileNotFound
                                                                                  : kPathNotFound};
  return DosResult{};
}

}  // namespace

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
  struct statvfs fs {};
  if (statvfs(".", &fs) != 0)
    return FreeSpaceResult{64, 0, 512, 0};
  const std::uint64_t freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::uint64_t totalBytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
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
  const std::string host = HostPathFor(dosPath, error);
  if (host.empty())
    return DosResult{true, error};
  if (KeptReadOnly(host))
    return DosResult{true, kAccessDenied};
  const int slot = FreeHandleSlot();
  if (slot < 0)
    return DosResult{true, kTooManyOpenFiles};
  // Truncated only once it is known to be a regular file of the user's own.
  const int fd =
      open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int err = errno;
    return DosResult{true, err == ENOENT ? kPathNotFound : OpenErrorFromErrno(err)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return DosResult{true, kAccessDenied};
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handles[static_cast<std::size_t>(slot)] = Handle{HandleKind::File, fd};
  keptAttributes[AbsoluteKey(host)] = static_cast<std::uint16_t>(attributes | kArchive);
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
  const std::string host = HostPathFor(dosPath, error);
  if (host.empty())
    return DosResult{true, error};
  if (access != 0 && KeptReadOnly(host))
    return DosResult{true, kAccessDenied};
  if (slot < 0)
    return DosResult{true, kTooManyOpenFiles};
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  const int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && !internal::DirectoryPartExists(host))
      return DosResult{true, kPathNotFound};
    return DosResult{true, OpenErrorFromErrno(err)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return DosResult{true, kAccessDenied};
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handles[static_cast<std::size_t>(slot)] = Handle{HandleKind::File, fd};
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
  if (h->fd >= 0)
    close(h->fd);
  *h = Handle{};
  return DosResult{false, 0};
}

// INT 21h function 3Fh: read from a handle at its file pointer.
DosResult ReadHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer) {
  const Transfer t = StartTransfer(Service::ReadHandle, handle, count, buffer);
  if (t.failure.carry)
    return t.failure;
  return MoveBytes(t, buffer,
                   [](int fd, std::uint8_t* at, std::size_t n) { return read(fd, at, n); });
}

// INT 21h function 40h: write to a handle at its file pointer; a count of 0 sets the file's
// length to the pointer. Fewer bytes than asked without an error means the disk is full.
DosResult WriteHandle(std::uint16_t handle, std::uint16_t count, FarPtr buffer) {
  const Transfer t = StartTransfer(Service::WriteHandle, handle, count, buffer);
  if (t.failure.carry)
    return t.failure;
  if (count == 0) {
    const off_t at = lseek(t.fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(t.fd, at) != 0)
      return DosResult{true, kAccessDenied};
    return DosResult{false, 0};
  }
  return MoveBytes(t, buffer,
                   [](int fd, std::uint8_t* at, std::size_t n) { return write(fd, at, n); });
}

// INT 21h function 41h: delete a file (a read-only one only after its attribute is cleared).
DosResult DeleteFile(FarPtr path) {
  std::uint16_t code = 0;
  if (TakeFault(Service::DeleteFile, code))
    return DosResult{true, code};
  std::uint16_t error = 0;
  const std::string host = HostPathFor(ReadAsciz(path), error);
  if (host.empty())
    return DosResult{true, error};
  if (KeptReadOnly(host))
    return DosResult{true, kAccessDenied};
  struct stat st {};
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return DosResult{true, kAccessDenied};
  if (unlink(host.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT && !internal::DirectoryPartExists(host))
      return DosResult{true, kPathNotFound};
    return DosResult{true, OpenErrorFromErrno(err)};
  }
  keptAttributes.erase(AbsoluteKey(host));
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
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t at = lseek(h->fd, static_cast<off_t>(offset), whence);
  if (at < 0)
    return SeekResult{true, kInvalidFunction, 0};
  const auto pos = static_cast<std::uint32_t>(at);
  return SeekResult{false, static_cast<std::uint16_t>(pos & 0xFFFF),
                    static_cast<std::uint16_t>(pos >> 16)};
}

// INT 21h function 4300h: get a file's attributes (CX, returned in ax).
DosResult GetFileAttributes(FarPtr path) {
  std::uint16_t code = 0;
  if (TakeFault(Service::FileAttributes, code))
    return DosResult{true, code};
  std::string host;
  struct stat st {};
  if (const DosResult found = FindEntry(path, host, st); found.carry)
    return found;
  auto it = keptAttributes.find(AbsoluteKey(host));
  if (it != keptAttributes.end())
    return DosResult{false, it->second};
  return DosResult{false, S_ISDIR(st.st_mode) ? kDirectory : kArchive};
}

// INT 21h function 4301h: set a file's attributes (not the directory or volume-label bits).
DosResult SetFileAttributes(FarPtr path, std::uint16_t attributes) {
  std::uint16_t code = 0;
  if (TakeFault(Service::FileAttributes, code))
    return DosResult{true, code};
  if ((attributes & ~(kReadOnly | kHidden | kSystem | kArchive)) != 0)
    return DosResult{true, kAccessDenied};
  std::string host;
  struct stat st {};
  if (const DosResult found = FindEntry(path, host, st); found.carry)
    return found;
  if (S_ISDIR(st.st_mode))
    return DosResult{true, kAccessDenied};
  keptAttributes[AbsoluteKey(host)] = attributes;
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
  if (copy.fd >= 0) {
    copy.fd = fcntl(copy.fd, F_DUPFD_CLOEXEC, 0);
    if (copy.fd < 0)
      return DosResult{true, kTooManyOpenFiles};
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
