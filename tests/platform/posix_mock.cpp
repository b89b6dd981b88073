// The host's file system calls of the test program, replaced at link time: each goes to the kernel
// (or to a C library call that is not replaced) and, while a PosixMock lives, past it first.
#include "tests/support/posix_mock.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testsupport {
namespace {

PosixMock* active = nullptr;
thread_local bool inside = false;  // the mock's own calls (and its looks) go straight through

std::string NameOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  const ssize_t n = ::readlink(link, name, sizeof name - 1);
  return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

// Whether the call goes ahead; false with errno set when the mock fails it.
bool Admit(PosixCall call, const std::string& path, const std::string& to = {}) {
  if (active == nullptr || inside)
    return true;
  inside = true;
  int failErrno = 0;
  const bool go = active->Enter(call, path, to, &failErrno);
  inside = false;
  if (!go)
    errno = failErrno;
  return go;
}

bool ActiveDiskFull() {
  return active != nullptr && !inside && active->DiskFull();
}

bool AdmitFd(PosixCall call, int fd) {
  if (active == nullptr || inside)
    return true;
  return Admit(call, NameOf(fd));
}

}  // namespace

PosixMock::PosixMock(std::string under) : under_(std::move(under)) {
  active = this;
}

PosixMock::~PosixMock() {
  active = nullptr;
}

void PosixMock::Fail(PosixCall call, int hostErrno, int skip) {
  faults_[static_cast<int>(call)] = Fault{true, hostErrno, skip};
}

bool PosixMock::Enter(PosixCall call, std::string path, std::string to, int* failErrno) {
  if (path.compare(0, under_.size(), under_) != 0)
    return true;
  const PosixEvent event{call, std::move(path), std::move(to)};
  if (look_)
    look_(event);
  events_.push_back(event);
  Fault& fault = faults_[static_cast<int>(call)];
  if (!fault.armed)
    return true;
  if (fault.skip > 0) {
    --fault.skip;
    return true;
  }
  fault.armed = false;
  *failErrno = fault.hostErrno;
  return false;
}

const char* PosixCallName(PosixCall call) {
  switch (call) {
    case PosixCall::kMakeTemp:
      return "mkostemp";
    case PosixCall::kChown:
      return "fchown";
    case PosixCall::kChmod:
      return "fchmod";
    case PosixCall::kWrite:
      return "write";
    case PosixCall::kSync:
      return "fsync";
    case PosixCall::kTruncate:
      return "ftruncate";
    case PosixCall::kRename:
      return "rename";
    case PosixCall::kAccess:
      return "access";
    case PosixCall::kSetXattr:
      return "fsetxattr";
    case PosixCall::kClose:
      return "close";
  }
  return "?";
}

}  // namespace testsupport

using testsupport::ActiveDiskFull;
using testsupport::AdmitFd;
using testsupport::PosixCall;

namespace {

long Kernel(long number, long a, long b = 0, long c = 0, long d = 0, long e = 0) {
  return ::syscall(number, a, b, c, d, e);
}

// A write on a full disk goes down only as far as the file's present size reaches.
ssize_t Write(int fd, const void* buf, size_t n, off_t offset, bool positioned) {
  if (!AdmitFd(PosixCall::kWrite, fd))
    return -1;
  if (ActiveDiskFull()) {
    struct stat st {};
    const off_t start = positioned ? offset : ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && start >= 0 &&
        start + static_cast<off_t>(n) > st.st_size) {
      if (start >= st.st_size) {
        errno = ENOSPC;
        return -1;
      }
      n = static_cast<size_t>(st.st_size - start);
    }
  }
  return positioned
             ? Kernel(SYS_pwrite64, fd, reinterpret_cast<long>(buf), static_cast<long>(n), offset)
             : Kernel(SYS_write, fd, reinterpret_cast<long>(buf), static_cast<long>(n));
}

}  // namespace

extern "C" {

int mkostemp(char* name, int flags) {
  if (!testsupport::Admit(PosixCall::kMakeTemp, name))
    return -1;
  return ::mkostemps(name, 0, flags);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
  if (!AdmitFd(PosixCall::kChown, fd))
    return -1;
  return static_cast<int>(Kernel(SYS_fchown, fd, owner, group));
}

int fchmod(int fd, mode_t mode) noexcept {
  if (!AdmitFd(PosixCall::kChmod, fd))
    return -1;
  return static_cast<int>(Kernel(SYS_fchmod, fd, mode));
}

ssize_t write(int fd, const void* buf, size_t n) {
  return Write(fd, buf, n, 0, false);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return Write(fd, buf, n, offset, true);
}

int fsync(int fd) {
  if (!AdmitFd(PosixCall::kSync, fd))
    return -1;
  return static_cast<int>(Kernel(SYS_fsync, fd));
}

int ftruncate(int fd, off_t length) noexcept {
  if (!AdmitFd(PosixCall::kTruncate, fd))
    return -1;
  return static_cast<int>(Kernel(SYS_ftruncate, fd, length));
}

int rename(const char* from, const char* to) noexcept {
  if (!testsupport::Admit(PosixCall::kRename, from, to))
    return -1;
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int access(const char* path, int mode) noexcept {
  if (!testsupport::Admit(PosixCall::kAccess, path))
    return -1;
  return static_cast<int>(Kernel(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(path), mode));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
  if (!AdmitFd(PosixCall::kSetXattr, fd))
    return -1;
  return static_cast<int>(Kernel(SYS_fsetxattr, fd, reinterpret_cast<long>(name),
                                 reinterpret_cast<long>(value), static_cast<long>(size), flags));
}

int close(int fd) {
  // A close that reports an error has still given the descriptor back.
  const bool go = AdmitFd(PosixCall::kClose, fd);
  const int err = errno;
  const long rc = Kernel(SYS_close, fd);
  if (!go) {
    errno = err;
    return -1;
  }
  return static_cast<int>(rc);
}

}  // extern "C"
