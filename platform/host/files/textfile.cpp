#include "platform/host/files/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/host/files/hostfiles.h"
#include "platform/machine/numtext.h"
#include "platform/machine/paths.h"

namespace pc {
namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr int kCtrlZ = 26;
constexpr std::size_t kIntegerChars = 32;

// The host says ENOENT both for a missing file and for a missing directory on its way; DOS tells
// them apart (2 and 3).
int MissingFileError(const std::string& path) {
  return DirectoryPartExists(path) ? kIoFileNotFound : kIoPathNotFound;
}

// DOS refuses to write a file with the read-only attribute, whoever asks; here that is a file
// without its owner's write permission (root included), or one the host will not let us write.
bool IsReadOnlyFile(const struct stat& st, const std::string& path) {
  return S_ISREG(st.st_mode) && ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0);
}

int WriteErrorFromErrno(int hostErrno) {
  return hostErrno == EROFS ? kIoDiskWriteProtected : kIoDiskWriteError;
}

}  // namespace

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

int TextFile::TakeError() {
  const int error = error_;
  error_ = 0;
  return error;
}

void TextFile::CloseHandle() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  mode_ = Mode::kClosed;
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
}

int TextFile::Reset(const std::string& path) {
  if (IsOpen())
    Close();
  error_ = 0;
  // Non-blocking only for the open itself, so that a pipe without a writer cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT ? MissingFileError(path) : IoErrorFromErrno(errno);
  struct stat st {};
  // Only a regular file ends: a device may give blanks for ever (/dev/zero) or wait for a key.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kIoAccessDenied;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  mode_ = Mode::kRead;
  path_ = path;
  tempPath_.clear();
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
  return 0;
}

int TextFile::OpenForWriting(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0)
    // With O_CREAT a missing name is a missing directory.
    return errno == ENOENT ? kIoPathNotFound : IoErrorFromErrno(errno);
  fd_ = fd;
  mode_ = Mode::kWrite;
  path_ = path;
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
  return 0;
}

int TextFile::Rewrite(const std::string& path) {
  if (IsOpen())
    Close();
  error_ = 0;
  tempPath_.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && IsReadOnlyFile(st, path))
    return kIoAccessDenied;
  return OpenForWriting(path, O_CREAT | O_TRUNC);
}

int TextFile::RewriteReplacing(const std::string& path) {
  if (IsOpen())
    Close();
  error_ = 0;
  tempPath_.clear();

  // A link is followed so that the file it names is replaced, not the link.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
      target = resolved;
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                 IsReadOnlyFile(st, target)))
    return kIoAccessDenied;
  // A device is written in place: renaming over it would replace the device node.
  if (exists && !S_ISREG(st.st_mode))
    return OpenForWriting(target, O_TRUNC);
  if (!DirectoryPartExists(target))
    return kIoPathNotFound;

  std::string temp = target + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? kIoPathNotFound : IoErrorFromErrno(errno);
  temp.assign(name.data());

  // The new file keeps the old one's permissions (mkstemp makes it private), or gets those of a
  // newly created file.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only the owner or root can give a file away; the file then belongs to us.
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);

  fd_ = fd;
  mode_ = Mode::kWrite;
  path_ = target;
  tempPath_ = temp;
  buffer_.clear();
  bufferPos_ = 0;
  atEnd_ = false;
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
    buffer_.resize(kBufferSize);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), kBufferSize);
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
      SetError(error);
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
  if (buffer_.size() >= kBufferSize)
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

int TextFile::Close() {
  if (!IsOpen())
    return kIoFileNotOpen;
  if (mode_ == Mode::kWrite) {
    if (error_ == 0)
      Flush();
    if (!tempPath_.empty()) {
      if (error_ == 0 && ::fsync(fd_) != 0)
        SetError(WriteErrorFromErrno(errno));
      if (::close(fd_) != 0)
        SetError(WriteErrorFromErrno(errno));
      fd_ = -1;
      if (error_ == 0 && ::rename(tempPath_.c_str(), path_.c_str()) != 0)
        SetError(IoErrorFromErrno(errno));
      if (error_ != 0) {
        ::unlink(tempPath_.c_str());
      } else {
        // The rename itself is made durable by flushing the directory; where the file system
        // cannot, the new file is still whole.
        const std::string dir(DirectoryOf(path_));
        const int dirFd =
            ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
          ::fsync(dirFd);
          ::close(dirFd);
        }
      }
      tempPath_.clear();
    } else {
      if (::close(fd_) != 0)
        SetError(WriteErrorFromErrno(errno));
      fd_ = -1;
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
  Close();
}

}  // namespace pc
