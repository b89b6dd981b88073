#include "platform/host/files/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/files/hostfiles.h"
#include "platform/machine/numtext.h"
#include "platform/machine/paths.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"

namespace pc {
namespace {

constexpr std::size_t kBufferSize = 4096;
// Reads go in larger pieces: a foreign file may be gigabytes of blanks.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxLinkHops = 40;  // as the host's own path lookup
constexpr int kCtrlZ = 26;
constexpr std::size_t kIntegerChars = 32;

// The host says ENOENT both for a missing file and for a missing directory on its way; DOS tells
// them apart (2 and 3).
int MissingFileError(const std::string& path) {
  return DirectoryPartExists(path) ? kIoFileNotFound : kIoPathNotFound;
}

// DOS refuses to write a file with the read-only attribute, whoever asks; here that is a file
// without its owner's write permission (root included), or one the host will not let us write.
// A file system mounted read-only is said as such: no change of the file's mode would help.
// Returns the I/O error number (0 when the file may be written) and the reason.
int ReadOnlyRefusal(const struct stat& st, const std::string& path, std::string& reason) {
  if (!S_ISREG(st.st_mode))
    return 0;
  if (::access(path.c_str(), W_OK) != 0 && errno == EROFS) {
    reason = "it is on a read-only file system";
    return kIoDiskWriteProtected;
  }
  if ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
    reason = "the file is read-only";
    return kIoAccessDenied;
  }
  return 0;
}

int WriteErrorFromErrno(int hostErrno) {
  return hostErrno == EROFS ? kIoDiskWriteProtected : kIoDiskWriteError;
}

// What a failed step of a save reports: a refusal is access denied, anything else a write error.
int SaveErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case EACCES:
    case EPERM:
      return kIoAccessDenied;
    default:
      return WriteErrorFromErrno(hostErrno);
  }
}

std::string HostWords(int hostErrno) {
  return std::strerror(hostErrno);
}

// What a name that is not a regular file is, for the user.
std::string NotRegularFileReason(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a file";
  return std::string("not a regular file (") + kind + ")";
}

constexpr std::uint64_t kDigestBasis = 14695981039346656037ull;  // FNV-1a, 64 bits
constexpr std::uint64_t kDigestPrime = 1099511628211ull;

std::uint64_t Digest(std::uint64_t digest, const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    digest = (digest ^ static_cast<unsigned char>(bytes[i])) * kDigestPrime;
  return digest;
}

// The stamp of an open file, read with pread so that the file's position stays.
FileStamp StampOfDescriptor(int fd) {
  FileStamp stamp{};
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0)
    return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.digest = kDigestBasis;
  if (!S_ISREG(st.st_mode))
    return stamp;
  std::vector<char> chunk(kReadChunk);
  for (off_t at = 0; at < kDigestedBytes;) {
    const ssize_t n = ::pread(
        fd, chunk.data(),
        std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(kDigestedBytes - at)), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    stamp.digest = Digest(stamp.digest, chunk.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return stamp;
}

std::string NamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing to path would reach: symbolic links at the name followed, dangling or
// not. Returns the I/O error number.
int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return 0;
    if (hops == kMaxLinkHops)
      return IoErrorFromErrno(ELOOP);
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size() - 1);
    if (n < 0)
      return IoErrorFromErrno(errno);
    const std::string next(link.data(), static_cast<std::size_t>(n));
    target = next.empty() || next[0] == '/' ? next : std::string(DirectoryOf(target)) + next;
  }
}

bool IsTempSuffix(std::string_view suffix) {
  if (suffix.size() != 7 || suffix[0] != '.')
    return false;
  for (const char c : suffix.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

// Removes what killed saves of target left: names of target's temporary files (target + "."
// and six letters or digits), regular files of the user's own with no other name, that no save
// in progress holds locked.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string dir(DirectoryOf(target));
  const std::string base = NamePart(target);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr)
    return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (name.size() == base.size() + 7 && name.substr(0, base.size()) == base &&
        IsTempSuffix(name.substr(base.size())))
      stale.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    const std::string path = dir + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
      continue;
    struct stat st {};
    struct stat now {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

bool IsDirectoryPath(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An attribute's name as a reason shows it: outside text, which must not drive the terminal.
std::string Shown(std::string_view name) {
  return ShownText(name);
}

// Reads one of the sized lists of the extended attribute calls (names or a value) whole, however
// it grows in between. False with errno set when the call fails.
template <typename Call>
bool ReadSized(std::vector<char>& out, Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0)
      return false;
    out.resize(static_cast<std::size_t>(size));
    if (size == 0)
      return true;
    const ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
}

// Gives the new file at fd the extended attributes of the file at from, as editors that replace a
// file do: the user's own and its ACL (system.posix_acl_access, which also sets the group bits of
// the mode from its mask, as the old file has them). Returns "" when all were given, else what
// could not be, in words.
std::string CopyAttributes(const std::string& from, int fd) {
  std::vector<char> names;
  if (!ReadSized(names, [&](char* list, std::size_t size) {
        return ::listxattr(from.c_str(), list, size);
      }))
    return errno == ENOTSUP ? "" : "its extended attributes cannot be read: " + HostWords(errno);
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::vector<char> value;
    if (!ReadSized(value, [&](char* bytes, std::size_t size) {
          return ::getxattr(from.c_str(), name.c_str(), bytes, size);
        })) {
      if (errno == ENODATA)
        continue;  // removed meanwhile
      return "its extended attribute " + Shown(name) + " cannot be read: " + HostWords(errno);
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
      return "the new file cannot take its extended attribute " + Shown(name) + ": " +
             HostWords(errno);
  }
  return "";
}

// Held while a save compares the file with what it was and replaces it, so that two saves of one
// file cannot both find it unchanged and both replace it: an advisory lock on the file's
// directory (the name that a rename replaces lives there, and a first save has no file to lock
// yet), and on the file itself when it is written in place (its other names may be in other
// directories). Taken in that order by every save. Held only for the comparison, the rename and
// the flush of the directory. Where the file system has no locks, the save goes on without. A
// termination request ends the wait: the save then fails (Interrupted), so that the user's data
// sets are kept elsewhere rather than written unguarded.
class SaveLock {
 public:
  SaveLock(const std::string& target, int fileFd) : fileFd_(fileFd) {
    const std::string dir(DirectoryOf(target));
    dirFd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ >= 0)
      Lock(dirFd_);
    if (fileFd_ >= 0 && !interrupted_)
      Lock(fileFd_);
  }
  ~SaveLock() {
    if (fileFd_ >= 0)
      ::flock(fileFd_, LOCK_UN);
    if (dirFd_ >= 0)
      ::close(dirFd_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  int Directory() const { return dirFd_; }
  bool Interrupted() const { return interrupted_; }

 private:
  void Lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
      if (TerminationRequested()) {
        interrupted_ = true;
        return;
      }
  }
  int dirFd_ = -1;
  int fileFd_;
  bool interrupted_ = false;
};

}  // namespace

std::string ShownPath(std::string_view path) {
  return ShownText(path, kShownPathChars);
}

FileChange ChangeSince(const FileStamp& then, const std::string& path) {
  const FileStamp now = StampOf(path);
  if (now == then)
    return FileChange::kNone;
  if (!then.exists)
    return FileChange::kMade;
  if (now.exists)
    return FileChange::kChanged;
  const std::string dir(DirectoryOf(path));
  return dir.empty() || IsDirectoryPath(dir) ? FileChange::kRemoved : FileChange::kDirectoryRemoved;
}

int IoErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case EROFS:
      return kIoDiskWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kIoDiskWriteError;
    case EIO:
      return kIoDiskReadError;
    default:
      return DosErrorFromErrno(hostErrno);  // the run-time reports DOS's own code
  }
}

TextFile::~TextFile() {
  Abandon();
}

void TextFile::SetError(int error) {
  if (error_ == 0)
    error_ = error;
}

void TextFile::SetErrorFromErrno(int error, int hostErrno) {
  if (error_ == 0)
    reason_ = HostWords(hostErrno);
  SetError(error);
}

int TextFile::Fail(int error, std::string reason) {
  reason_ = std::move(reason);
  return error;
}

int TextFile::TakeError() {
  const int error = error_;
  error_ = 0;
  return error;
}

FileStamp TextFile::Stamp() const {
  return StampOfDescriptor(fd_);
}

std::uint64_t DigestOf(std::string_view bytes) {
  return Digest(kDigestBasis, bytes.data(), std::min<std::size_t>(bytes.size(), kDigestedBytes));
}

FileStamp StampOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return FileStamp{};
  const FileStamp stamp = StampOfDescriptor(fd);
  ::close(fd);
  return stamp;
}

void TextFile::CloseHandle() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  mode_ = Mode::kClosed;
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
  syncAtClose_ = false;
  inPlace_ = false;
  madeNew_ = false;
  checkUnchanged_ = false;
}

void TextFile::StartOpen() {
  if (IsOpen())
    Close();
  error_ = 0;
  reason_.clear();
  notice_.clear();
  tempPath_.clear();
  change_ = FileChange::kNone;
  refusal_ = OpenRefusal::kNone;
  checkUnchanged_ = false;
}

int TextFile::Reset(const std::string& path) {
  StartOpen();
  // Non-blocking only for the open itself, so that a pipe without a writer cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int hostErrno = errno;
    reason_ = HostWords(hostErrno);
    refusal_ = hostErrno == ENOENT ? OpenRefusal::kMissing : OpenRefusal::kRefused;
    return hostErrno == ENOENT ? MissingFileError(path) : IoErrorFromErrno(hostErrno);
  }
  // Only a regular file ends: a device may give blanks for ever (/dev/zero) or wait for a key.
  if (const int error = Adopt(fd, Mode::kRead, path, true); error != 0)
    return error;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

int TextFile::Adopt(int fd, Mode mode, const std::string& path, bool regularOnly) {
  struct stat st {};
  if (regularOnly && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    if (mode == Mode::kRead)
      refusal_ = S_ISDIR(st.st_mode) ? OpenRefusal::kDirectory : OpenRefusal::kNotRegular;
    return Fail(kIoAccessDenied, NotRegularFileReason(st.st_mode));
  }
  fd_ = fd;
  mode_ = mode;
  path_ = path;
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
  syncAtClose_ = false;
  inPlace_ = false;
  madeNew_ = false;
  return 0;
}

int TextFile::OpenForWriting(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    reason_ = HostWords(errno);
    // With O_CREAT a missing name is a missing directory.
    return errno == ENOENT ? kIoPathNotFound : IoErrorFromErrno(errno);
  }
  return Adopt(fd, Mode::kWrite, path, false);
}

int TextFile::RewriteInPlace(const std::string& path) {
  // Never truncated at the open: a kill or a full disk before the new text is down would leave
  // the file empty. Read too, so that a failed write can put the old bytes back.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == EACCES)
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    reason_ = HostWords(errno);
    return errno == ENOENT ? MissingFileError(path) : SaveErrorFromErrno(errno);
  }
  // The name may have been made something else since it was looked at.
  if (const int error = Adopt(fd, Mode::kWrite, path, true); error != 0)
    return error;
  syncAtClose_ = true;
  inPlace_ = true;
  return 0;
}

int TextFile::InPlaceBecause(const std::string& path, std::string why) {
  const int error = RewriteInPlace(path);
  if (error == 0)
    notice_ = "written in place: " + why;
  return error;
}

int TextFile::RewriteNew(const std::string& path) {
  StartOpen();
  const int error = OpenForWriting(path, O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (error == 0) {
    syncAtClose_ = true;
    madeNew_ = true;
  } else if (errno == EEXIST)
    return kIoFileExists;
  return error;
}

int TextFile::Rewrite(const std::string& path) {
  StartOpen();
  struct stat st {};
  std::string why;
  if (::stat(path.c_str(), &st) == 0)
    if (const int error = ReadOnlyRefusal(st, path, why); error != 0)
      return Fail(error, why);
  return OpenForWriting(path, O_CREAT | O_TRUNC);
}

int TextFile::RewriteReplacing(const std::string& path, const FileStamp* unchangedSince) {
  StartOpen();
  if (unchangedSince != nullptr) {
    checkUnchanged_ = true;
    unchangedSince_ = *unchangedSince;
  }

  std::string target;
  if (const int error = FollowLinks(path, target); error != 0)
    return Fail(error, "a loop of symbolic links, or one that cannot be read");
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // Only a regular file holds text: a device would be written over (a disk's first bytes) or
  // swallow it (/dev/null), and a rename over it would replace the node.
  if (exists && !S_ISREG(st.st_mode))
    return Fail(kIoAccessDenied, NotRegularFileReason(st.st_mode));
  std::string why;
  if (exists)
    if (const int error = ReadOnlyRefusal(st, target, why); error != 0)
      return Fail(error, why);
  if (!DirectoryPartExists(target))
    return Fail(kIoPathNotFound, "its directory does not exist");
  // A replacement would be a new file under one of its names only.
  if (exists && st.st_nlink > 1)
    return RewriteInPlace(target);

  RemoveStaleTemporaries(target);
  std::string temp;
  int fd = -1;
  // Locked until the rename, so that a save of the same file meanwhile leaves it alone. Another
  // save may have taken it for a stale one in the moment before the lock: then it has no name
  // any more, and another is made.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    std::vector<char> name(target.begin(), target.end());
    for (const char c : std::string_view(".XXXXXX"))
      name.push_back(c);
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // A directory the user may not write, holding a file the user may: that file is written.
      if (exists && (err == EACCES || err == EPERM))
        return RewriteInPlace(target);
      reason_ = "cannot make a file in its directory: " + HostWords(err);
      return err == ENOENT ? kIoPathNotFound : IoErrorFromErrno(err);
    }
    temp.assign(name.data());
    // Where the file system has no locks, the save goes on without.
    ::flock(fd, LOCK_EX);
    struct stat made {};
    if (::fstat(fd, &made) == 0 && made.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0)
    return Fail(kIoDiskWriteError, "its temporary file was taken away three times");
  auto dropTemp = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };

  // The new file keeps the old one's owner, permissions and extended attributes (mkstemp makes
  // it private), or gets the permissions of a newly created file. What it cannot be given, the
  // old file keeps when it is written in place.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
    struct stat made {};
    const bool sameOwner =
        ::fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    if (!sameOwner && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root gives a file away: another user's file (or group) stays theirs.
      const int err = errno;
      dropTemp();
      return InPlaceBecause(target, "the new file cannot take its owner: " + HostWords(err));
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    dropTemp();
    if (exists)
      return InPlaceBecause(target, "the new file cannot take its permissions: " + HostWords(err));
    return Fail(SaveErrorFromErrno(err),
                "cannot give the new file its permissions: " + HostWords(err));
  }
  // After the mode: an ACL sets the group bits from its mask, as the old file has them.
  if (exists)
    if (const std::string failed = CopyAttributes(target, fd); !failed.empty()) {
      dropTemp();
      return InPlaceBecause(target, failed);
    }

  Adopt(fd, Mode::kWrite, target, false);
  tempPath_ = temp;
  syncAtClose_ = true;
  return 0;
}

bool TextFile::CheckMode(Mode wanted, int wrongModeError) {
  if (mode_ == Mode::kClosed) {
    SetError(kIoFileNotOpen);
    return false;
  }
  if (mode_ != wanted) {
    SetError(wrongModeError);
    return false;
  }
  return error_ == 0;
}

bool TextFile::CheckReadable() {
  return CheckMode(Mode::kRead, kIoFileNotOpenForInput);
}

bool TextFile::CheckWritable() {
  return CheckMode(Mode::kWrite, kIoFileNotOpenForOutput);
}

int TextFile::ReadByte() {
  if (bufferPos_ >= buffer_.size()) {
    // Termination requests are honoured within a long file, not only after it.
    CheckBreak();
    buffer_.resize(kReadChunk);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      buffer_.clear();
      bufferPos_ = 0;
      if (n < 0)
        SetError(kIoDiskReadError);
      return -1;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    bufferPos_ = 0;
  }
  return static_cast<unsigned char>(buffer_[bufferPos_++]);
}

bool TextFile::ReadToken(std::string& token, std::size_t maxChars) {
  token.clear();
  if (atEnd_)
    return false;
  int c;
  do {
    c = ReadByte();
    if (c < 0 || c == kCtrlZ) {
      atEnd_ = true;
      return false;
    }
  } while (c <= 32);
  // The run is consumed to its end however long it is, but only maxChars are kept.
  for (;;) {
    if (token.size() < maxChars)
      token.push_back(static_cast<char>(c));
    c = ReadByte();
    if (c < 0 || c == kCtrlZ) {
      atEnd_ = true;
      break;
    }
    if (c <= 32)
      break;
  }
  return true;
}

double TextFile::ReadReal() {
  if (!CheckReadable())
    return 0;
  std::string token;
  if (!ReadToken(token, kRealTextChars))
    return 0;
  double value = 0;
  if (!ParseReal(token, value)) {
    SetError(kIoInvalidNumericFormat);
    return 0;
  }
  return value;
}

std::int16_t TextFile::ReadInt16() {
  if (!CheckReadable())
    return 0;
  std::string token;
  if (!ReadToken(token, kIntegerChars))
    return 0;
  std::int16_t value = 0;
  if (!ParseInt16(token, value)) {
    SetError(kIoInvalidNumericFormat);
    return 0;
  }
  return value;
}

int TextFile::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // write() returning 0 for a regular file means no room either.
      const int error = n < 0 ? WriteErrorFromErrno(errno) : kIoDiskWriteError;
      SetErrorFromErrno(error, n < 0 ? errno : ENOSPC);
      buffer_.clear();
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return 0;
}

void TextFile::Write(std::string_view text) {
  if (!CheckWritable())
    return;
  buffer_.append(text);
  // In place the text goes out whole at Close, in one write.
  if (!inPlace_ && buffer_.size() >= kBufferSize)
    Flush();
}

void TextFile::WriteFixed(double value, int width, int decimals) {
  Write(FormatFixed(value, width, decimals));
}

void TextFile::WriteInteger(std::int64_t value, int width) {
  Write(FormatInteger(value, width));
}

void TextFile::WriteLineEnd() {
  Write("\r\n");
}

// The new text over the old from the first byte, in one write; flushed; then the file cut to the
// new length and flushed again. Where the old text was longer, the write covers it with blanks
// behind the new text: until the cut the file holds the new text and blanks, which a reader of
// blank-separated fields takes for the new text alone (the rest of the old text would lengthen its
// last field). A failure before the new text is on the disk puts the old bytes back.
int TextFile::CommitInPlace() {
  struct stat st {};
  std::string old;
  bool haveOld = false;
  if (::fstat(fd_, &st) == 0 && st.st_size <= kDigestedBytes) {
    old.resize(static_cast<std::size_t>(st.st_size));
    ssize_t n;
    do {
      n = ::pread(fd_, old.data(), old.size(), 0);
    } while (n < 0 && errno == EINTR);
    haveOld = n == static_cast<ssize_t>(old.size());
  }
  auto putBack = [&] {
    if (!haveOld)
      return;
    if (::pwrite(fd_, old.data(), old.size(), 0) == static_cast<ssize_t>(old.size()) &&
        ::ftruncate(fd_, static_cast<off_t>(old.size())) == 0)
      ::fsync(fd_);
  };
  const std::size_t length = buffer_.size();
  if (haveOld && old.size() > length)
    buffer_.append(old.size() - length, ' ');
  ssize_t n;
  do {
    n = ::pwrite(fd_, buffer_.data(), buffer_.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(buffer_.size())) {
    // Short: the disk is full.
    const int err = n < 0 ? errno : ENOSPC;
    putBack();
    SetErrorFromErrno(WriteErrorFromErrno(err), err);
    return error_;
  }
  if (::fsync(fd_) != 0) {
    const int err = errno;
    putBack();
    SetErrorFromErrno(WriteErrorFromErrno(err), err);
    return error_;
  }
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::fsync(fd_) != 0) {
    const int err = errno;
    putBack();
    SetErrorFromErrno(WriteErrorFromErrno(err), err);
    return error_;
  }
  return 0;
}

bool TextFile::StillUnchanged(bool lockInterrupted) {
  if (lockInterrupted) {
    SetError(kIoAccessDenied);
    reason_ = "told to end while it waited for another save of the file";
    return false;
  }
  if (!checkUnchanged_)
    return true;
  change_ = ChangeSince(unchangedSince_, path_);
  switch (change_) {
    case FileChange::kNone:
      return true;
    case FileChange::kChanged:
      reason_ = "it was changed since it was read";
      break;
    case FileChange::kMade:
      reason_ = "it was made since it was looked for";
      break;
    case FileChange::kRemoved:
      reason_ = "it was removed since it was read";
      break;
    case FileChange::kDirectoryRemoved:
      reason_ = "its directory was removed since it was read";
      break;
  }
  SetError(change_ == FileChange::kDirectoryRemoved ? kIoPathNotFound : kIoAccessDenied);
  return false;
}

// Renamed while still open and locked, so that no other save takes it for a stale one.
int TextFile::CommitReplacement() {
  const SaveLock lock(path_, -1);
  if (!StillUnchanged(lock.Interrupted()))
    return error_;
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    SetErrorFromErrno(IoErrorFromErrno(errno), errno);
    return error_;
  }
  // The rename itself is made durable by flushing the directory; where the file system cannot,
  // the new file is still whole.
  if (lock.Directory() >= 0)
    ::fsync(lock.Directory());
  return 0;
}

int TextFile::Close() {
  if (!IsOpen())
    return kIoFileNotOpen;
  if (mode_ == Mode::kWrite) {
    if (inPlace_) {
      if (error_ == 0) {
        const SaveLock lock(path_, fd_);
        if (StillUnchanged(lock.Interrupted()))
          CommitInPlace();
      }
      ::close(fd_);  // the data are on the disk (fsync): a late complaint changes nothing
      fd_ = -1;
    } else {
      if (error_ == 0)
        Flush();
      if (syncAtClose_ && error_ == 0 && ::fsync(fd_) != 0) {
        const int err = errno;
        // A new file written whole is all there is of its text: it stays, and the caller hears
        // that it may not be on the disk.
        if (madeNew_)
          notice_ = "it could not be flushed to the disk: " + HostWords(err);
        else
          SetErrorFromErrno(WriteErrorFromErrno(err), err);
      }
    }
    if (!tempPath_.empty()) {
      if (error_ == 0)
        CommitReplacement();
      if (error_ != 0)
        ::unlink(tempPath_.c_str());
      // The data are on the disk (fsync) and in place: a late complaint of close changes nothing.
      ::close(fd_);
      fd_ = -1;
      tempPath_.clear();
    } else if (fd_ >= 0) {
      const bool written = error_ == 0;
      if (::close(fd_) != 0) {
        const int err = errno;
        if (madeNew_ && written)
          notice_ = "it could not be flushed to the disk: " + HostWords(err);
        else
          SetErrorFromErrno(WriteErrorFromErrno(err), err);
      }
      fd_ = -1;
      if (madeNew_ && error_ != 0)
        ::unlink(path_.c_str());
    }
  }
  CloseHandle();
  return TakeError();
}

void TextFile::Abandon() {
  if (!IsOpen())
    return;
  if (!tempPath_.empty()) {
    CloseHandle();
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return;
  }
  if (inPlace_) {
    CloseHandle();  // nothing was written yet: the old file stays as it was
    return;
  }
  if (madeNew_) {
    CloseHandle();
    ::unlink(path_.c_str());
    return;
  }
  Close();
}

std::string BrokenLinkWords(const std::string& name, int statErrno) {
  struct stat link {};
  if (statErrno == ELOOP)
    return "a loop of symbolic links";
  if (statErrno == ENOENT && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    return "a symbolic link to something that does not exist";
  return {};
}

namespace {

// Why mkdir of path failed with err, in words: a name above it that is not a directory (a file,
// a link to nothing, a loop of links) is named, rather than the host's "Not a directory".
std::string WhyNotMade(const std::string& path, int err) {
  if (err == ENOTDIR || err == ENOENT) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string above = path.substr(0, slash);
      struct stat st {};
      if (::stat(above.c_str(), &st) != 0) {
        const std::string link = BrokenLinkWords(above, errno);
        if (!link.empty())
          return ShownPath(above) + " is " + link;
        break;
      }
      if (!S_ISDIR(st.st_mode))
        return ShownPath(above) + " is not a directory";
    }
  }
  return HostWords(err);
}

}  // namespace

int MakeDataDirectory(const std::string& dir, std::string* reason) {
  if (dir.empty() || IsDirectoryPath(dir))
    return 0;
  auto fail = [&](int error, const std::string& part, const std::string& why) {
    if (reason != nullptr)
      *reason = "cannot make the directory " + ShownPath(part) + ": " + why;
    return error;
  };
  // Parents first, each made only where it is missing.
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      return fail(IoErrorFromErrno(err), part, WhyNotMade(part, err));
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return fail(IoErrorFromErrno(err), dir, WhyNotMade(dir, err));
  }
  if (IsDirectoryPath(dir))
    return 0;
  // Something else has the name, or a link there leads nowhere (or round in a loop).
  struct stat st {};
  const std::string name =
      dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
  if (::stat(name.c_str(), &st) != 0) {
    const int err = errno;
    const std::string link = BrokenLinkWords(name, err);
    return fail(kIoPathNotFound, name, link.empty() ? HostWords(err) : "it is " + link);
  }
  return fail(kIoPathNotFound, name, "it is not a directory");
}

}  // namespace pc
