// What the emulated DOS asks of the host it runs on, in DOS's own terms: paths as the host names
// them, open files as numbers the host hands out, failures as DOS error codes (host errors become
// DOS codes on the host's side of this seam). The host side implements it (platform/host/files,
// platform/host/process); the DOS services see nothing else of the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::dos {

// An open file or the DOS error that kept it from opening.
struct HostOpen {
  std::uint16_t error = 0;
  int file = -1;
};

// What a byte transfer or a seek came to: the count or position, or a DOS error.
struct HostCount {
  std::uint16_t error = 0;
  std::uint32_t count = 0;
};

// A directory entry as DOS needs to know it.
struct HostEntry {
  std::uint16_t error = 0;  // file not found, or path not found when a directory is missing
  bool isDirectory = false;
};

class FileHost {
 public:
  virtual ~FileHost() = default;

  // The host path whose components each are the given one or the one existing entry that
  // differs from it in case only.
  virtual std::string MatchCase(const std::string& path) = 0;
  // The path from the root, the same for every way of naming one file.
  virtual std::string Absolute(const std::string& path) = 0;
  // The entry itself (a symbolic link is not followed).
  virtual HostEntry Look(const std::string& path) = 0;
  // Bytes free to the user and bytes in all on the file system of the working directory; false
  // when the host does not tell.
  virtual bool Space(std::uint64_t& freeBytes, std::uint64_t& totalBytes) = 0;

  // Creates or truncates a regular file of the user's own, only the owner allowed at it; a
  // symbolic link at the name is not followed, a file with a second (hard) link is refused.
  virtual HostOpen Create(const std::string& path) = 0;
  // Opens an existing regular file for reading (0), writing (1) or both (2).
  virtual HostOpen Open(const std::string& path, int access) = 0;
  virtual HostOpen Duplicate(int file) = 0;
  virtual void Close(int file) = 0;
  // Moves bytes until all are moved, the file ends or the disk is full.
  virtual HostCount Read(int file, std::uint8_t* to, std::size_t bytes) = 0;
  virtual HostCount Write(int file, const std::uint8_t* from, std::size_t bytes) = 0;
  // Cuts the file at its pointer.
  virtual std::uint16_t Truncate(int file) = 0;
  // origin 0: from the start, 1: from the pointer, 2: from the end. The new position.
  virtual HostCount Seek(int file, int origin, std::int32_t offset) = 0;
  virtual std::uint16_t Delete(const std::string& path) = 0;
};

class ProgramHost {
 public:
  virtual ~ProgramHost() = default;

  // The host's environment strings ("NAME=value").
  virtual std::vector<std::string> Environment() = 0;
  // Whether the file can run at all: 0, or the DOS error load and execute gives.
  virtual std::uint16_t CheckRunnable(const std::string& path) = 0;
  // Runs the file directly (never through a shell) with the arguments and environment and waits
  // for it to end; the host's interrupt keys are the child's meanwhile. 0, or the DOS error.
  virtual std::uint16_t Run(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) = 0;
  // Why the last CheckRunnable or Run refused, in a few words ("a DOS program, which Linux cannot
  // run", "not executable"); empty when it did not.
  virtual std::string LastFailure() { return {}; }
};

}  // namespace pc::dos
