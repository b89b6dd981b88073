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
inline constexpr int kIoDiskReadError = 100;
inline constexpr int kIoDiskWriteError = 101;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoInvalidNumericFormat = 106;

// Maps a host errno to the run-time's I/O error number.
int IoErrorFromErrno(int hostErrno);

// One text file. Not copyable; closed (and any replacement abandoned) when destroyed.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Open for reading. Returns the I/O error number, 0 on success.
  int Reset(const std::string& path);
  // Create or truncate for writing.
  int Rewrite(const std::string& path);
  // Create for writing so that the file at path is replaced only at a successful Close: the text
  // goes to a temporary file in the same directory, which Close flushes to disk and renames over
  // path. A failure anywhere leaves the old file whole and removes the temporary file.
  int RewriteReplacing(const std::string& path);

  // Reading blank-separated numbers: codes <= 32 are skipped before the number; the number is the
  // run of codes > 32 that follows (only the first maxChars take part, the rest are dropped).
  // Ctrl-Z (26) or the end of the file before a number gives 0 for it and every later read.
  // A run that is not a number of the kind sets the pending error 106 and gives 0.
  double ReadReal();         // 64 characters take part
  std::int16_t ReadInt16();  // 32 characters take part; outside the 16-bit range is error 106

  void Write(std::string_view text);
  void WriteFixed(double value, int width, int decimals);
  void WriteInteger(std::int64_t value, int width);
  void WriteLineEnd();  // CR LF

  // Closes (committing a replacement). Returns the I/O error number of the close, or of the first
  // error still pending.
  int Close();

  // The first pending I/O error (0 when none), cleared by taking it (IOResult).
  int TakeError();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  enum class Mode { kClosed, kRead, kWrite };
  void SetError(int error);
  int Flush();
  int ReadByte();  // -1 at end of file

  int fd_ = -1;
  Mode mode_ = Mode::kClosed;
  int error_ = 0;
  bool atEnd_ = false;
  std::string path_;
  std::string tempPath_;
  std::string buffer_;
  std::size_t bufferPos_ = 0;
};

// The name under which a file of this name already exists in dir, matched without regard to case
// ("STATION.DAT" for "Station.Dat"), or name itself when there is none. dir ends with its
// separator or is empty (the current directory).
std::string MatchFileNameCase(const std::string& dir, const std::string& name);

}  // namespace pc
