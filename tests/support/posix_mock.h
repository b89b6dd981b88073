// A test layer under the host's file system calls: while a PosixMock lives, the calls that save a
// file (made by any code of the test program, straight to the C library) are recorded, can be
// looked at before each is made, and can be made to fail with a host errno. The calls themselves
// are replaced at link time (tests/platform/posix_mock.cpp), so there is nothing in the code under
// test that could skip one and still look right.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

enum class PosixCall {
  kMakeTemp,
  kChown,
  kChmod,
  kWrite,
  kSync,
  kTruncate,
  kRename,
  kAccess,    // access(): a failure is what the file system says of the file (EROFS, EACCES)
  kSetXattr,  // fsetxattr(): an extended attribute (an ACL too) given to a file
  kClose,
};

struct PosixEvent {
  PosixCall call;
  std::string path;  // the file the call is on (for a descriptor: its name at the time)
  std::string to;    // a rename's new name
  bool operator==(const PosixEvent&) const = default;
};

class PosixMock {
 public:
  // Only calls on files below `under` are seen.
  explicit PosixMock(std::string under);
  ~PosixMock();
  PosixMock(const PosixMock&) = delete;
  PosixMock& operator=(const PosixMock&) = delete;

  // The call of this kind after `skip` that would succeed fails with hostErrno instead (once).
  void Fail(PosixCall call, int hostErrno, int skip = 0);
  // From now on the disk is full: a write within a file's present size goes down, one that would
  // make it longer writes up to that size (a short count) and then fails with ENOSPC.
  void FillDisk() { diskFull_ = true; }
  bool DiskFull() const { return diskFull_; }
  // Called before each seen call is made (as if the program were killed right then).
  void BeforeEach(std::function<void(const PosixEvent&)> look) { look_ = std::move(look); }
  const std::vector<PosixEvent>& Events() const { return events_; }

  // For the replaced calls: whether this call goes ahead (false: fail it with *failErrno).
  bool Enter(PosixCall call, std::string path, std::string to, int* failErrno);

 private:
  std::string under_;
  std::vector<PosixEvent> events_;
  std::function<void(const PosixEvent&)> look_;
  bool diskFull_ = false;
  struct Fault {
    bool armed = false;
    int hostErrno = 0;
    int skip = 0;
  } faults_[static_cast<int>(PosixCall::kClose) + 1];
};

const char* PosixCallName(PosixCall call);

}  // namespace testsupport
