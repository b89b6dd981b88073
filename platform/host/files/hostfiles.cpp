#include "platform/host/files/hostfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/dos/dosservices.h"
#include "platform/machine/paths.h"
#include "platform/machine/textparts.h"

namespace pc {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  return true;
}

// The error of a call that names a file: a missing file and a missing directory differ.
std::uint16_t NamedFileError(int err, const std::string& path) {
  if (err == ENOENT && !DirectoryPartExists(path))
    return dos::kPathNotFound;
  return DosErrorFromErrno(err);
}

// An open descriptor as DOS uses it: blocking again, once it is known to be a regular file.
void MakeBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

class PosixFiles final : public dos::FileHost {
 public:
  std::string MatchCase(const std::string& path) override {
    auto join = [](const std::string& dir, const std::string& name) {
      if (dir.empty())
        return name;
      return dir.back() == '/' ? dir + name : dir + "/" + name;
    };
    // Empty parts are skipped, so /DATA//station.dat with data and Station.Dat on disk grows from
    // / to /data to /data/Station.Dat. After the first part that does not exist the rest stays as
    // typed, because its directory cannot be listed.
    std::string result = !path.empty() && path[0] == '/' ? "/" : "";
    pc::ForEachPart(path, '/', [&](std::string_view view) {
      if (view.empty())
        return;
      const std::string part(view);
      const bool relative = part == "." || part == "..";
      const std::string dir = result.empty() || result.back() == '/' ? result : result + "/";
      result = join(result, relative ? part : MatchFileNameCase(dir, part));
    });
    return result;
  }

  std::string Absolute(const std::string& path) override {
    if (!path.empty() && path[0] == '/')
      return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return path;
    return std::string(cwd) + "/" + path;
  }

  dos::HostEntry Look(const std::string& path) override {
    struct stat st {};
    // lstat looks at the entry itself: a dangling link exists, and a link to a directory is not
    // reported as one. errno is tested before DirectoryPartExists makes its own host call.
    if (lstat(path.c_str(), &st) != 0)
      return dos::HostEntry{
          errno == ENOENT && DirectoryPartExists(path) ? dos::kFileNotFound : dos::kPathNotFound,
          false};
    return dos::HostEntry{0, S_ISDIR(st.st_mode)};
  }

  bool Space(std::uint64_t& freeBytes, std::uint64_t& totalBytes) override {
    struct statvfs fs {};
    if (statvfs(".", &fs) != 0)
      return false;
    // f_bavail leaves out blocks reserved for root, and widening before the product keeps large
    // disks from overflowing.
    freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    totalBytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    return true;
  }

  dos::HostOpen Create(const std::string& path) override {
    // Truncated only once it is known to be a regular file of the user's own with no other name:
    // through a second (hard) link the memory image would land in whatever file it shares.
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int err = errno;
      // A missing entry on the way is a missing path; a link at the name is refused.
      if (err == ENOENT)
        return dos::HostOpen{dos::kPathNotFound};
      return dos::HostOpen{err == ELOOP ? dos::kAccessDenied : DosErrorFromErrno(err)};
    }
    struct stat st {};
    // Type, owner and link count are tested on the open descriptor, not on the name, and the cut
    // comes last, so a file that is turned away keeps its contents.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
      close(fd);
      return dos::HostOpen{dos::kAccessDenied};
    }
    MakeBlocking(fd);
    return dos::HostOpen{0, fd};
  }

  dos::HostOpen Open(const std::string& path, int access) override {
    const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    // Non-blocking so that a pipe with nobody at its other end cannot hold up the open; being no
    // regular file, it is refused.
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
      return dos::HostOpen{NamedFileError(errno, path)};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return dos::HostOpen{dos::kAccessDenied};
    }
    MakeBlocking(fd);
    return dos::HostOpen{0, fd};
  }

  dos::HostOpen Duplicate(int file) override {
    // The copy shares its file position with the original, so a read or seek through one moves the
    // other.
    const int fd = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      return dos::HostOpen{dos::kTooManyOpenFiles};
    return dos::HostOpen{0, fd};
  }

  void Close(int file) override { close(file); }

  dos::HostCount Read(int file, std::uint8_t* to, std::size_t bytes) override {
    return Move(bytes, [&](std::size_t done) { return read(file, to + done, bytes - done); });
  }

  dos::HostCount Write(int file, const std::uint8_t* from, std::size_t bytes) override {
    return Move(bytes, [&](std::size_t done) { return write(file, from + done, bytes - done); });
  }

  std::uint16_t Truncate(int file) override {
    const off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0 || ftruncate(file, at) != 0)
      return dos::kAccessDenied;
    return 0;
  }

  dos::HostCount Seek(int file, int origin, std::int32_t offset) override {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    // The offset is signed: -10 from the end of a 100-byte file gives 90, and a position before
    // the start fails.
    const off_t at = lseek(file, static_cast<off_t>(offset), whence);
    if (at < 0)
      return dos::HostCount{dos::kInvalidFunction};
    return dos::HostCount{0, static_cast<std::uint32_t>(at)};
  }

  std::uint16_t Delete(const std::string& path) override {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return dos::kAccessDenied;
    if (unlink(path.c_str()) != 0)
      return NamedFileError(errno, path);
    return 0;
  }

 private:
  // Repeats the host call until every byte has moved, the file ends or the disk is full; any
  // other failure is DOS error 5.
  template <class HostCall>
  static dos::HostCount Move(std::size_t bytes, HostCall call) {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = call(done);
      if (n < 0 && errno == EINTR)
        continue;
      // A full disk gives a short count, not an error: 1000 bytes asked with room for 600 return
      // error 0 and count 600, so the caller has to compare the two. Other failures drop the count
      // of what had already moved.
      if (n < 0 && (errno == ENOSPC || errno == EFBIG))
        break;
      if (n < 0)
        return dos::HostCount{dos::kAccessDenied};
      if (n == 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    return dos::HostCount{0, static_cast<std::uint32_t>(done)};
  }
};

}  // namespace

std::string MatchFileNameCase(const std::string& dir, const std::string& name) {
  // The name as it is wins over its other cases: where it exists, no directory is read (a large
  // one, as /usr/bin, costs a scan on every file call through DOS).
  struct stat st {};
  if (::lstat((dir.empty() ? name : dir + name).c_str(), &st) == 0)
    return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr)
    return name;
  std::string best;
  bool exact = false;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view entryName(entry->d_name);
    if (entryName == name) {
      exact = true;
      break;
    }
    if (EqualIgnoringCase(entryName, name) && (best.empty() || entryName < best))
      best = entryName;
  }
  ::closedir(d);
  return exact || best.empty() ? name : best;
}

std::uint16_t DosErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case 0:
      return 0;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case ENOMEM:
      return dos::kInsufficientMemory;
    case E2BIG:
      return dos::kInvalidEnvironment;
    case ENOEXEC:
      return dos::kInvalidFormat;
    default:
      // EACCES, EPERM, EISDIR, ETXTBSY, ...: DOS says access denied to everything it refuses.
      return dos::kAccessDenied;
  }
}

bool DirectoryPartExists(const std::string& path) {
  const std::string_view dir = DirectoryOf(path);
  struct stat st {};
  // A path with no directory part belongs to the current directory. The temporary string gives the
  // view its closing null and lives until stat returns.
  return ::stat(dir.empty() ? "." : std::string(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Built at the first call and shared by every caller; it holds no data of its own.
dos::FileHost& HostFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace pc
