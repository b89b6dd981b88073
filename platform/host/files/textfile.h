// Text files of the Pascal-style run-time: Reset / Rewrite / Read / Write / Close with I/O error
// numbers in the run-time's numbering (2 file not found, 3 path not found, 4 too many open files,
// 5 access denied, 100 disk read error, 101 disk write error, 103 file not open, 106 invalid
// numeric format, ...). Operations never stop the program; the caller checks the pending error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// I/O error numbers.
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoPathNotFound = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
inline constexpr int kIoFileExists = 80;
inline constexpr int kIoDiskReadError = 100;
inline constexpr int kIoDiskWriteError = 101;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoFileNotOpenForInput = 104;
inline constexpr int kIoFileNotOpenForOutput = 105;
inline constexpr int kIoInvalidNumericFormat = 106;
inline constexpr int kIoDiskWriteProtected = 150;  // a read-only file system

// How many characters of a Real's text the reader takes; the rest of the run is dropped.
inline constexpr std::size_t kRealTextChars = 64;

// A path as a message shows it: outside text, its control characters escaped so that none drives
// the terminal (pc::ShownText), and cut only beyond what any path escaped whole can take.
inline constexpr std::size_t kShownPathChars = 4 * 4096 + 16;
std::string ShownPath(std::string_view path);

// Maps a host errno from opening, creating or renaming a file to the run-time's I/O error number.
int IoErrorFromErrno(int hostErrno);

// The run-time's MkDir for a program's data directory: makes dir and any missing parents (new ones
// readable by the user alone). Returns the I/O error number (0 when dir exists or was made); ""
// is the current directory, which exists. reason, when given, says in words why it failed.
int MakeDataDirectory(const std::string& dir, std::string* reason = nullptr);

// What a name whose stat failed with statErrno is when a symbolic link is the cause, in words
// ("a symbolic link to something that does not exist", "a loop of symbolic links"); "" otherwise.
std::string BrokenLinkWords(const std::string& name, int statErrno);

// What a file was when it was looked at: which file it is (device and inode), its size, its last
// modification and a digest of its first kDigestedBytes, so that a change that another program
// made in between shows. A plain record: it can be kept in a program's data segment.
inline constexpr std::int64_t kDigestedBytes = 1 << 20;
struct FileStamp {
  bool exists;
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t size;
  std::int64_t modifiedNs;
  std::uint64_t digest;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (links followed); exists is false when there is none to read.
FileStamp StampOf(const std::string& path);
// The digest a stamp gives a file of exactly these bytes.
std::uint64_t DigestOf(std::string_view bytes);

// What became of a file since its stamp was taken: nothing, another file or other bytes at the
// name, one made where there was none, no file any more, or no file because its directory is gone
// (removed or renamed).
enum class FileChange { kNone, kChanged, kMade, kRemoved, kDirectoryRemoved };
FileChange ChangeSince(const FileStamp& then, const std::string& path);

// What a Reset that could not open its file found at the name: nothing, a directory, another name
// that is not a regular file, or a file the host would not open (its words in Reason()).
enum class OpenRefusal { kNone, kMissing, kDirectory, kNotRegular, kRefused };

// One text file. Not copyable; closed (and any replacement abandoned) when destroyed.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Open for reading. Returns the I/O error number, 0 on success. Only a regular file is a text
  // file to read: a directory, a pipe or a device is access denied.
  int Reset(const std::string& path);
  // Create or truncate for writing.
  int Rewrite(const std::string& path);
  // Create for writing so that the file at path is replaced only at a successful Close: the text
  // goes to a temporary file in the same directory, with the old file's owner and permissions,
  // which Close flushes to disk and renames over path. A failure anywhere leaves the old file
  // whole and removes the temporary file; a permission that cannot be copied is such a failure.
  //  - A symbolic link at path is written through to its target, also when the target does not
  //    exist yet (its directory must); a loop is path not found (3), as an open reports it.
  //  - Only a regular file is replaced: a device, a directory, a pipe or a socket at the name (or
  //    behind its links) is access denied, and nothing is written to it.
  //  - Where no temporary file can be made (a directory the user may not write) or the owner
  //    cannot be kept (another user's file that the user may write), a writable file is
  //    rewritten in place instead, never empty: at Close the whole text goes over the old one from
  //    its first byte in one write, is flushed to disk, and only then is the file cut to the new
  //    length. A failure on the way puts the old bytes back.
  //  - The new file also gets the old one's extended attributes, its ACL among them. Where the
  //    owner, the permissions or an attribute cannot be given to it, the file is written in place
  //    instead, and Notice() says what could not be kept. A file with more than one name (a hard
  //    link) is always written in place, so that its names stay one file.
  //  - Temporary files that a killed save of the same file left behind are removed first (only
  //    the exact name pattern, regular files of the user's own that no save holds).
  //  - With unchangedSince, Close commits only while the file at path is still the one of that
  //    stamp: the comparison and the rename (or the write in place) are one step against every
  //    other save that takes the same lock (an advisory lock on the file's directory, and in
  //    place on the file too). A change found there is access denied (a removed directory path
  //    not found), nothing is written, and Change() says what was found.
  int RewriteReplacing(const std::string& path, const FileStamp* unchangedSince = nullptr);
  // Create a new file for writing, never an existing name (a link there included): 80 (file
  // exists) when there is one. Readable by the user alone; flushed to disk at Close. One that
  // cannot be written whole is removed at Close (or Abandon): no half of it is left. One written
  // whole whose flush to the disk fails is kept (it is all there is of the text): Close returns 0
  // and Notice() says that it may not be on the disk.
  int RewriteNew(const std::string& path);

  // Reading blank-separated numbers: codes <= 32 are skipped before the number; the number is the
  // run of codes > 32 that follows (only the first maxChars take part, the rest are dropped).
  // Ctrl-Z (26) or the end of the file before a number gives 0 for it and every later read; a
  // Ctrl-Z right behind a number ends it. A run that is not a number of the kind sets the pending
  // error 106 and gives 0. While an error is pending, reads give 0 and consume nothing.
  double ReadReal();         // 64 characters take part
  std::int16_t ReadInt16();  // 32 characters take part; outside the 16-bit range is error 106

  // Writing; errors (also those of a full disk found later when the buffer goes out) are pending
  // errors.
  void Write(std::string_view text);
  void WriteFixed(double value, int width, int decimals);
  void WriteInteger(std::int64_t value, int width);
  void WriteLineEnd();  // CR LF

  // Closes (committing a replacement). Returns the I/O error number of the first error still
  // pending, or else of the close itself; 103 when the file is not open. A replacement with an
  // error pending is abandoned, not committed.
  int Close();
  // Closes without committing a replacement (the temporary file is removed, the old file stays);
  // a plain file is just closed. Harmless on a closed file.
  void Abandon();

  // The first pending I/O error (0 when none), cleared by taking it (IOResult).
  int TakeError();
  bool IsOpen() const { return fd_ >= 0; }
  // Why the last failure of an open, a write or a close happened, in words for the user ("not a
  // regular file (a block device)", the host's text for its error); "" when nothing failed.
  const std::string& Reason() const { return reason_; }
  // What the last Reset found when it could not open the file; kNone after any other open.
  OpenRefusal Refusal() const { return refusal_; }
  // The open file as it is now (see FileStamp).
  FileStamp Stamp() const;
  // What the last RewriteReplacing's Close found instead of the unchanged file (kNone: nothing).
  FileChange Change() const { return change_; }
  // What the user should hear of a write that went ahead otherwise than asked (in place, or not
  // flushed to the disk), in words; "" when it went as asked. Kept until the next open.
  const std::string& Notice() const { return notice_; }

 private:
  enum class Mode { kClosed, kRead, kWrite };
  // mode: the permission bits of a file it makes (a host mode_t).
  int OpenForWriting(const std::string& path, int flags, unsigned mode = 0666);
  int RewriteInPlace(const std::string& path);
  // A replacement that cannot keep what the old file carried: written in place, saying why.
  int InPlaceBecause(const std::string& path, std::string why);
  // Whether the file at path_ is still what unchangedSince_ says (true when nothing is asked) and
  // the wait for the save lock was not ended by a termination request; false with the error
  // pending (and change_ set for a change).
  bool StillUnchanged(bool lockInterrupted);
  int CommitReplacement();
  void StartOpen();
  // Takes fd as the open file (closing it, with the reason, when regularOnly and it is not a
  // regular file). Returns the I/O error number.
  int Adopt(int fd, Mode mode, const std::string& path, bool regularOnly);
  int CommitInPlace();
  void SetError(int error);
  // SetError with the host's words for hostErrno as the reason.
  void SetErrorFromErrno(int error, int hostErrno);
  int Fail(int error, std::string reason);
  // False (with the error pending) unless the file is open in the wanted mode without an error.
  bool CheckMode(Mode wanted, int wrongModeError);
  bool CheckReadable();
  bool CheckWritable();
  // Reads the next run of codes > 32 into token (at most maxChars kept). False at Ctrl-Z or the
  // end of the file before a run.
  bool ReadToken(std::string& token, std::size_t maxChars);
  int Flush();
  int ReadByte();  // -1 at end of file or after a read error
  void CloseHandle();

  int fd_ = -1;
  Mode mode_ = Mode::kClosed;
  int error_ = 0;
  bool atEnd_ = false;
  bool syncAtClose_ = false;
  bool inPlace_ = false;  // rewriting an existing file where it is: the text is kept until Close
  bool madeNew_ = false;  // made by RewriteNew: ours to remove when it cannot be written whole
  bool checkUnchanged_ = false;
  FileStamp unchangedSince_{};
  FileChange change_ = FileChange::kNone;
  OpenRefusal refusal_ = OpenRefusal::kNone;
  std::string reason_;
  std::string notice_;
  std::string path_;
  std::string tempPath_;  // non-empty while a replacement is being written
  std::string buffer_;
  std::size_t bufferPos_ = 0;
};

}  // namespace pc
