// The emulated DOS's file services over host files, and load-and-execute as a host process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosnames.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/machine/cpu.h"
#include "platform/machine/memory.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/work_dir.h"

namespace {

namespace dos = pc::dos;
namespace fs = std::filesystem;

// The offset comes first, then the segment. Path, parameter block and command tail share segment
// 0x9000, so a path has 0x800 bytes before it runs into the block at 0x0800. The tail has 0x100
// bytes before the FCB at 0x0A00. The buffer lies at linear 0x91000, above them all.
constexpr pc::FarPtr kPath{0, 0x9000};
constexpr pc::FarPtr kBuffer{0, 0x9100};
constexpr pc::FarPtr kParams{0x0800, 0x9000};
constexpr pc::FarPtr kTail{0x0900, 0x9000};

// Copies the text with its closing zero and returns the address, so that the call can stand inside
// a service call. With the default address each call overwrites the last text, so a path holds
// only until the next PutText.
pc::FarPtr PutText(const std::string& s, pc::FarPtr at = kPath) {
  std::memcpy(pc::MemoryAt(at), s.c_str(), s.size() + 1);
  return at;
}

void WriteScript(const fs::path& p, const std::string& body) {
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before it is made executable and run.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on without a
    // directory of its own.
    ASSERT_FALSE(dir_.empty());
    pc::SetEmsPagesForNextStart(4);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  }
  void TearDown() override {
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());  // closes what a test left open
  }
  // Programs are run from here: the build tree allows it where /tmp may not.
  testsupport::WorkDir work_{PROJECT_BINARY_DIR, "dosfiles"};
  // Must stay below work_: members are initialized in the order they are declared, and this one
  // reads the path from it. The tests give DOS bare names and look for the results here, so this
  // is also the current directory while they run.
  const fs::path dir_ = work_.path();
};

TEST_F(DosFiles, CreateWriteSeekReadDuplicateClose) {
  const dos::DosResult c = dos::CreateFile(PutText("Data.Bin"), dos::kHidden | dos::kSystem);
  ASSERT_FALSE(c.carry);
  // DOS keeps handles 0 to 4 for the standard devices, so the first file opened gets 5 or more.
  EXPECT_GE(c.ax, 5);
  std::memcpy(pc::MemoryAt(kBuffer), "hello, world", 12);
  EXPECT_EQ(dos::WriteHandle(c.ax, 12, kBuffer).ax, 12);
  // Offset 7 of "hello, world" is the w, which leaves five bytes for the read of 16 further down.
  const dos::SeekResult s = dos::MoveFilePointer(c.ax, 0, 7);
  EXPECT_FALSE(s.carry);
  EXPECT_EQ(s.ax, 7);
  // A duplicate shares the file pointer.
  const dos::DosResult d = dos::DuplicateHandle(c.ax);
  ASSERT_FALSE(d.carry);
  EXPECT_NE(d.ax, c.ax);
  // The cleared buffer also supplies the zero that ends the string compared below, since the read
  // stores only five bytes.
  std::memset(pc::MemoryAt(kBuffer), 0, 16);
  EXPECT_EQ(dos::ReadHandle(d.ax, 16, kBuffer).ax, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pc::MemoryAt(kBuffer))), "world");
  EXPECT_EQ(dos::ReadHandle(c.ax, 16, kBuffer).ax, 0);  // at the end
  // Closing the duplicate leaves the first handle open: its own close still succeeds, and only the
  // second close of it is refused.
  EXPECT_FALSE(dos::CloseHandle(d.ax).carry);
  EXPECT_FALSE(dos::CloseHandle(c.ax).carry);
  EXPECT_EQ(dos::CloseHandle(c.ax).ax, dos::kInvalidHandle);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "Data.Bin"), "hello, world");
  EXPECT_EQ(dos::OpenHandleCount(), 0);
}

TEST_F(DosFiles, CreatedFileIsTheOwnersOnlyAndKeepsHiddenAndSystem) {
  std::ofstream(dir_ / "Old.Tmp") << "previous contents";
  // The old file starts open to everyone, so the check for 0600 proves that creating over an
  // existing file also narrows its mode.
  fs::permissions(dir_ / "Old.Tmp", fs::perms::all);
  const dos::DosResult c = dos::CreateFile(PutText("Old.Tmp"), dos::kHidden | dos::kSystem);
  ASSERT_FALSE(c.carry);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "Old.Tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);  // truncated
  // The archive attribute comes back although the create did not ask for it.
  EXPECT_EQ(dos::GetFileAttributes(PutText("Old.Tmp")).ax,
            dos::kHidden | dos::kSystem | dos::kArchive);
  EXPECT_FALSE(dos::SetFileAttributes(PutText("Old.Tmp"), 0).carry);
  // Reads what is kept with the host file itself. Setting the attributes to 0 clears archive along
  // with the other two, while the handle is still open.
  EXPECT_EQ(dos::KeptAttributes((dir_ / "Old.Tmp").c_str()), 0);
  dos::CloseHandle(c.ax);
}

// A second name for another file, planted at the swap file's name: the create is refused and the
// other file keeps its bytes and its mode.
TEST_F(DosFiles, CreateNeverWritesThroughASecondName) {
  const struct {
    const char* name;
    void (*plant)(const fs::path& victim, const fs::path& at);
  } cases[] = {
      {"symbolic link", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
      {"hard link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep me";
    // The mode 0640 differs from the 0600 that a create gives its file, so a mode change made
    // through the link would be noticed.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    c.plant(victim, dir_ / "ExSwapFl.TMP");
    const dos::DosResult r = dos::CreateFile(PutText("ExSwapFl.TMP"), dos::kHidden | dos::kSystem);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos::kAccessDenied);
    EXPECT_EQ(dos::OpenHandleCount(), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(victim), "keep me");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Removing a symbolic link takes away the link and not its target. Both names have to go, as
    // the next case plants its own link at the same place.
    fs::remove(dir_ / "ExSwapFl.TMP");
    fs::remove(victim);
  }
}

// A file of another user at the name is refused and keeps its contents (it is not truncated
// first and refused afterwards).
TEST_F(DosFiles, CreateLeavesAnotherUsersFileWhole) {
  // Has to come before the file is set up, because an ordinary user may not give a file away and
  // the chown below would fail.
  RequireRootOrSkip("needs root to give a file to another user");
  std::ofstream(dir_ / "ExSwapFl.TMP") << "someone else's";
  // Everyone may write to the file, so the refusal must come from its owner and not from its
  // permission bits.
  fs::permissions(dir_ / "ExSwapFl.TMP", fs::perms::all);
  ASSERT_EQ(chown((dir_ / "ExSwapFl.TMP").c_str(), 65534, 65534), 0);
  const dos::DosResult c = dos::CreateFile(PutText("ExSwapFl.TMP"), dos::kHidden | dos::kSystem);
  EXPECT_TRUE(c.carry);
  EXPECT_EQ(c.ax, dos::kAccessDenied);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "ExSwapFl.TMP"), "someone else's");
  EXPECT_EQ(dos::OpenHandleCount(), 0);
}

// A pipe or a directory planted at the name is refused at once (opening a pipe must not block).
TEST_F(DosFiles, CreateRefusesAPipeOrADirectory) {
  // Nobody opens the other end of this pipe, so an open that waited for a reader would hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo((dir_ / "Pipe.TMP").c_str(), 0600), 0);
  fs::create_directory(dir_ / "Dir.TMP");
  for (const char* name : {"Pipe.TMP", "Dir.TMP"}) {
    SCOPED_TRACE(name);
    const dos::DosResult c = dos::CreateFile(PutText(name), dos::kHidden | dos::kSystem);
    EXPECT_TRUE(c.carry);
    EXPECT_EQ(c.ax, dos::kAccessDenied);
    EXPECT_EQ(dos::OpenHandleCount(), 0);
  }
  // The pipe was refused and left alone, not replaced by an ordinary file.
  EXPECT_TRUE(fs::is_fifo(dir_ / "Pipe.TMP"));
}

TEST_F(DosFiles, ErrorCodes) {
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "ro.txt") << "x";
  // The link points to itself, so no path through it can be resolved. DOS reports that like a
  // missing directory.
  fs::create_symlink("loop", dir_ / "loop");
  ASSERT_FALSE(dos::SetFileAttributes(PutText("ro.txt"), dos::kReadOnly).carry);
  struct Case {
    const char* what;
    dos::DosResult result;
    std::uint16_t error;
  };
  // The elements are initialized in order, so each path is used by its service before the next
  // PutText overwrites it. The setup above must be finished by then, as the loop below only
  // compares stored results. Access codes 0 to 2 are read, write and both, which makes 3 the first
  // bad one.
  const Case cases[] = {
      {"open missing", dos::OpenFile(PutText("none.txt"), 0), dos::kFileNotFound},
      {"open in missing dir", dos::OpenFile(PutText("nodir/none.txt"), 0), dos::kPathNotFound},
      {"open below a file", dos::OpenFile(PutText("ro.txt/x"), 0), dos::kPathNotFound},
      {"open through a link loop", dos::OpenFile(PutText("loop/x"), 0), dos::kPathNotFound},
      {"open bad access", dos::OpenFile(PutText("ro.txt"), 3), dos::kInvalidAccessCode},
      {"open directory", dos::OpenFile(PutText("sub"), 0), dos::kAccessDenied},
      {"open read-only for writing", dos::OpenFile(PutText("ro.txt"), 2), dos::kAccessDenied},
      {"other drive", dos::OpenFile(PutText("D:ro.txt"), 0), dos::kPathNotFound},
      {"create in missing dir", dos::CreateFile(PutText("nodir/x"), 0), dos::kPathNotFound},
      {"create directory attribute", dos::CreateFile(PutText("x"), dos::kDirectory),
       dos::kAccessDenied},
      {"create over read-only", dos::CreateFile(PutText("ro.txt"), 0), dos::kAccessDenied},
      {"delete read-only", dos::DeleteFile(PutText("ro.txt")), dos::kAccessDenied},
      {"delete missing", dos::DeleteFile(PutText("none.txt")), dos::kFileNotFound},
      {"close never opened", dos::CloseHandle(12), dos::kInvalidHandle},
      {"read never opened", dos::ReadHandle(12, 1, kBuffer), dos::kInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.result.carry);
    EXPECT_EQ(c.result.ax, c.error);
  }
  // A read-only file goes once its attribute is cleared.
  ASSERT_FALSE(dos::SetFileAttributes(PutText("ro.txt"), 0).carry);
  EXPECT_FALSE(dos::DeleteFile(PutText("ro.txt")).carry);
  EXPECT_FALSE(fs::exists(dir_ / "ro.txt"));
  EXPECT_EQ(dos::OpenHandleCount(), 0);
}

TEST_F(DosFiles, NameDifferingInCaseFindsTheFile) {
  std::ofstream(dir_ / "station.dat") << "abc";
  // The drive letter is accepted because C: is the current drive, and the rest is matched without
  // regard to case.
  const dos::DosResult o = dos::OpenFile(PutText("C:STATION.DAT"), 0);
  ASSERT_FALSE(o.carry);
  EXPECT_EQ(dos::ReadHandle(o.ax, 10, kBuffer).ax, 3);
  dos::CloseHandle(o.ax);
}

// Two host files whose names differ in case only: DOS and the text files both take the first
// in byte order, whichever the file system lists first.
TEST_F(DosFiles, OfTwoSpellingsTheFirstInByteOrderIsTaken) {
  // Both orders of creation are tried, because a directory listing may follow the order in which
  // the files were made. The test needs a host file system that tells the two spellings apart.
  for (const auto& order : {std::vector<std::string>{"tarv.exe", "Tarv.exe"},
                            std::vector<std::string>{"Tarv.exe", "tarv.exe"}}) {
    SCOPED_TRACE(order[0] + " made first");
    for (const std::string& name : order)
      std::ofstream(dir_ / name) << name;
    // Upper case T is 0x54 and lower case t is 0x74, so "Tarv.exe" comes first. Each file contains
    // its own name, and the eight bytes read below tell which one was opened.
    EXPECT_EQ(pc::MatchFileNameCase("", "TARV.EXE"), "Tarv.exe");
    const dos::DosResult o = dos::OpenFile(PutText("TARV.EXE"), 0);
    ASSERT_FALSE(o.carry);
    std::memset(pc::MemoryAt(kBuffer), 0, 16);
    EXPECT_EQ(dos::ReadHandle(o.ax, 16, kBuffer).ax, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pc::MemoryAt(kBuffer))), "Tarv.exe");
    dos::CloseHandle(o.ax);
    for (const std::string& name : order)
      fs::remove(dir_ / name);
  }
}

// The names a program that keeps host paths asks DOS for: found as every service finds them.
TEST_F(DosFiles, TrueNameAndFileExistsFindNamesAsTheServicesDo) {
  fs::create_directories(dir_ / "Data" / "sub");
  std::ofstream(dir_ / "Data" / "STATION.DAT") << "x";
  std::ofstream(dir_ / "Data" / "Both.txt") << "x";
  std::ofstream(dir_ / "Data" / "both.txt") << "x";
  const std::string data = (dir_ / "Data").string();
  // Directory names are matched in the same way as file names. A name that is not found comes back
  // as it was given, so TrueName alone does not say whether a file is there.
  const struct {
    std::string path, trueName;
    bool exists;
  } cases[] = {
      {data + "/Station.Dat", data + "/STATION.DAT", true},
      {(dir_ / "DATA" / "station.dat").string(), data + "/STATION.DAT", true},
      {data + "/both.txt", data + "/both.txt", true},  // the exact spelling wins
      {data + "/BOTH.TXT", data + "/Both.txt", true},  // else the first in byte order
      {data + "/Missing.Dat", data + "/Missing.Dat", false},
      {data + "/SUB", data + "/sub", false},           // a directory is no file
      {"Data/station.dat", "Data/STATION.DAT", true},  // relative to the current directory
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dos::TrueName(c.path), c.trueName);
    EXPECT_EQ(dos::FileExists(c.path), c.exists);
  }
}

TEST_F(DosFiles, EmsDeviceOpensOnlyWithADriver) {
  const dos::DosResult o = dos::OpenFile(PutText("EMMXXXX0"), 2);
  ASSERT_FALSE(o.carry);
  // Opening the device proves only that the driver is there; on a refused read ax holds the error
  // code instead of a byte count.
  EXPECT_EQ(dos::ReadHandle(o.ax, 1, kBuffer).ax, dos::kAccessDenied);
  dos::CloseHandle(o.ax);
  pc::SetEmsPagesForNextStart(0);
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  // Without a driver the name has no special meaning and is looked up like that of any other file.
  EXPECT_EQ(dos::OpenFile(PutText("EMMXXXX0"), 2).ax, dos::kFileNotFound);
  // TearDown starts one more machine, which is to have its pages again.
  pc::SetEmsPagesForNextStart(4);
}

TEST_F(DosFiles, ShortTransferAndWriteOfZeroBytes) {
  const dos::DosResult c = dos::CreateFile(PutText("f"), 0);
  ASSERT_FALSE(c.carry);
  // The first write moves one byte less than asked and still reports success, so a caller has to
  // compare ax with its request: 9 against 10 here.
  dos::FailServiceCall(dos::Service::WriteHandle, 1, dos::kShortTransfer);
  const dos::DosResult w = dos::WriteHandle(c.ax, 10, kBuffer);
  EXPECT_FALSE(w.carry);
  EXPECT_EQ(w.ax, 9);
  dos::MoveFilePointer(c.ax, 0, 4);
  // The file has nine bytes and the pointer stands at 4, so writing nothing cuts it to four.
  EXPECT_EQ(dos::WriteHandle(c.ax, 0, kBuffer).ax, 0);  // truncates at the pointer
  EXPECT_EQ(fs::file_size(dir_ / "f"), 4u);
  dos::CloseHandle(c.ax);
}

// Load and execute: a parameter block with the given tail and the parent's environment.
dos::DosResult Exec(const std::string& path, const std::string& tail) {
  // The tail is a length byte, the text and a carriage return that the length leaves out. For "
  // one  two" that is 9, nine characters, then 0x0D at offset 10. The length has one byte, so
  // longer texts would wrap, and beyond 254 characters they would reach the FCB.
  pc::WriteByte(pc::LinearAddress(kTail), static_cast<std::uint8_t>(tail.size()));
  std::memcpy(pc::MemoryAt(pc::LinearAddress(kTail) + 1), tail.data(), tail.size());
  pc::WriteByte(pc::LinearAddress(kTail) + 1 + static_cast<std::uint32_t>(tail.size()), 0x0D);
  const std::uint32_t pb = pc::LinearAddress(kParams);
  // Zero as the environment segment passes on the parent's environment. Then come far pointers,
  // offset before segment: the tail at 2 and the FCBs at 6 and 10.
  pc::WriteWord(pb, 0);
  pc::WriteWord(pb + 2, kTail.offset);
  pc::WriteWord(pb + 4, kTail.segment);
  // Both pointers lead to the same 16 blanks at 9000:0A00.
  for (std::uint32_t f : {6u, 10u}) {  // two blank FCBs
    pc::WriteWord(pb + f, 0x0A00);
    pc::WriteWord(pb + f + 2, 0x9000);
  }
  std::memset(pc::MemoryAt(pc::LinearAddress(0x9000, 0x0A00)), ' ', 16);
  return dos::LoadAndExecute(PutText(path), kParams);
}

TEST_F(DosFiles, ExecRunsTheHostFileWithArgumentsAndEnvironment) {
  // Must be set before the restart below, or the child would not find it in the environment block.
  setenv("DOS_EXEC_MARK", "seen", 1);
  pc::StartDosMachine(pc::HostFiles(),
                      pc::HostPrograms());  // the environment block is built at start
  WriteScript(dir_ / "tarv.exe",
              "printf '%s|' \"$#\" \"$@\" > out.txt; printf '%s' \"$DOS_EXEC_MARK\" >> out.txt\n");
  // Free memory is overwritten while the child runs, as by a program loaded there.
  const std::uint32_t probe = pc::LinearAddress(pc::Layout().heapEnd.segment, 0x100);
  pc::WriteByte(probe, 0x11);
  // The upper case name finds the lower case file, and the two blanks between the words do not
  // produce an empty argument.
  const dos::DosResult r = Exec("TARV.EXE", " one  two");
  ASSERT_FALSE(r.carry) << r.ax;
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "out.txt"), "2|one|two|seen");
  EXPECT_EQ(pc::ReadByte(probe), 0xCC);
  // The child's block is free again.
  const std::uint32_t header = pc::LinearAddress(pc::Layout().heapEnd.segment, 0);
  // The word at offset 1 of an arena header is the owner, and 0 marks the block as free.
  EXPECT_EQ(pc::ReadWord(header + 1), 0);
  unsetenv("DOS_EXEC_MARK");
}

// The file runs directly: shell syntax in its name or its command tail is only characters.
TEST_F(DosFiles, ExecRunsNoShell) {
  WriteScript(dir_ / "t;touch x.exe", "printf '%s|' \"$@\" > out.txt\n");
  // The tail is split at blanks and nowhere else, which gives six arguments with their special
  // characters intact. The blank in the program's name does not split the name.
  const dos::DosResult r = Exec("t;touch x.exe", "$(touch a) `touch b` ;touch${IFS}c >d");
  ASSERT_FALSE(r.carry) << r.ax;
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "out.txt"), "$(touch|a)|`touch|b`|;touch${IFS}c|>d|");
  // A shell would have made a, b and c through the touch commands, d through the redirection and
  // x.exe through the second half of the program's name.
  for (const char* planted : {"a", "b", "c", "d", "x.exe", "t"})
    EXPECT_FALSE(fs::exists(dir_ / planted)) << planted;
}

TEST_F(DosFiles, ExecErrorCodesAndReasons) {
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("loop", dir_ / "loop");
  std::ofstream(dir_ / "plain.exe") << "not executable";
  std::ofstream(dir_ / "empty.exe");
  fs::permissions(dir_ / "empty.exe", fs::perms::owner_all);
  std::ofstream(dir_ / "garbage.exe") << "\x01\x02garbage";
  fs::permissions(dir_ / "garbage.exe", fs::perms::owner_all);
  std::ofstream(dir_ / "dos.exe") << std::string("MZ\x90\0\3\0\0\0", 8);
  fs::permissions(dir_ / "dos.exe", fs::perms::owner_all);
  WriteScript(dir_ / "runs.exe", "exit 0\n");
  std::ofstream(dir_ / "noshell.exe") << "#! /nonexistent/sh -e\nexit 0\n";
  fs::permissions(dir_ / "noshell.exe", fs::perms::owner_all);
  struct Case {
    const char* path;
    std::uint16_t error;
    const char* reason;
  } cases[] = {
      {"missing.exe", dos::kFileNotFound, "not found"},
      {"nodir/x.exe", dos::kPathNotFound, "not found"},
      {"sub", dos::kAccessDenied, "not a file"},
      {"plain.exe", dos::kAccessDenied, "not executable"},
      {"empty.exe", dos::kInvalidFormat, "empty"},
      {"garbage.exe", dos::kInvalidFormat,
       "not a program Linux can run (neither an executable nor a script with a #! line)"},
      {"dos.exe", dos::kInvalidFormat, "a DOS program, which Linux cannot run"},
      {"noshell.exe", dos::kInvalidFormat, "its #! line names /nonexistent/sh, which is not there"},
      {"EMMXXXX0", dos::kFileNotFound, "a device, not a program"},
      {"plain.exe/x.exe", dos::kPathNotFound, "Not a directory"},
      {"loop/x.exe", dos::kPathNotFound, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const dos::DosResult r = Exec(c.path, "");
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, c.error);
    EXPECT_EQ(dos::TakeExecFailureReason(), c.reason);
    EXPECT_EQ(dos::TakeExecFailureReason(), "");  // handed out once
  }
  EXPECT_FALSE(Exec("runs.exe", "").carry);
  EXPECT_EQ(dos::TakeExecFailureReason(), "");
}

// Whatever the spawn does (an exec that fails after the child took the terminal's foreground, a
// child that ends at once, one that stops itself), the foreground is this program's again
// afterwards. Run in a child of the test that leads a session of its own on a pseudo-terminal, so
// that it holds a foreground whatever terminal the test command runs on; without a shell with
// job control above it, a stopped child is continued at once.
TEST_F(DosFiles, ExecGivesTheTerminalsForegroundBack) {
  testsupport::Pty pty;
  ASSERT_TRUE(pty.Ok());
  std::ofstream(dir_ / "garbage.exe") << "\x01\x02garbage";
  fs::permissions(dir_ / "garbage.exe", fs::perms::owner_all);
  std::ofstream(dir_ / "noshell.exe") << "#!/nonexistent/sh\n";
  fs::permissions(dir_ / "noshell.exe", fs::perms::owner_all);
  WriteScript(dir_ / "quick.exe", "exit 3\n");
  WriteScript(dir_ / "stops.exe", "kill -TSTP $$\necho continued > stops.txt\n");
  const char* programs[] = {"garbage.exe", "noshell.exe", "quick.exe", "stops.exe"};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    const int terminal = open(pty.Slave().c_str(), O_RDWR);  // the session's terminal
    if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0 || tcgetpgrp(STDIN_FILENO) != getpgrp())
      _exit(100);
    for (int i = 0; i < 4; ++i) {
      Exec(programs[i], "");
      if (tcgetpgrp(STDIN_FILENO) != getpgrp())
        _exit(1 + i);
    }
    _exit(0);
  }
  int status = -1;
  for (int waited = 0; waited < 2000 && waitpid(child, &status, WNOHANG) == 0; ++waited)
    usleep(10000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "still waiting for a program after 20 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  const int failed = WEXITSTATUS(status);
  EXPECT_EQ(failed, 0) << (failed >= 1 && failed <= 4 ? programs[failed - 1] : "no terminal")
                       << " left the foreground with another process group";
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "stops.txt"), "continued\n");
}

TEST_F(DosFiles, ExecNeedsFreeMemory) {
  WriteScript(dir_ / "t.exe", "exit 0\n");
  // Grow the program's block over all free memory: nothing is left for a child.
  const std::uint16_t psp = pc::Layout().prefixSegment;
  // No block can be this large, so the call fails and reports the largest possible size in bx.
  // Asking for exactly that size then takes all that is free.
  const dos::ResizeResult grow = dos::ResizeMemoryBlock(psp, 0xFFFF);
  ASSERT_TRUE(grow.carry);
  ASSERT_FALSE(dos::ResizeMemoryBlock(psp, grow.bx).carry);
  // The script itself is fine, so the error can only come from the lack of memory for the child.
  EXPECT_EQ(Exec("t.exe", "").ax, dos::kInsufficientMemory);
}

}  // namespace
