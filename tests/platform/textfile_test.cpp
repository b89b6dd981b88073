#include "platform/host/files/textfile.h"
#include "platform/host/files/hostfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/host/process/signals.h"
#include "platform/machine/runtime.h"
#include "tests/support/files.h"
#include "tests/support/posix_mock.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFileBytes(PathOf(name), bytes);
  }
  std::string Get(const std::string& name) const {
    return testsupport::ReadFileBytes(PathOf(name));
  }
  std::vector<std::string> Names() const { return testsupport::SortedFileNames(dir_); }
  // Empties the directory for the next case of a table.
  void EmptyDir() const {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::error_code ignored;
      if (!fs::is_symlink(entry.symlink_status()))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(entry.path());
    }
  }

  testsupport::TempDir tmp_{"/tmp", "textfile-test"};
  std::string dir_ = tmp_.path().string();
};

// Reads: 'R' ReadReal, 'I' ReadInt16, 'E' takes the pending error (compared with the error
// column at that point).
struct ReadCase {
  const char* name;
  std::string content;
  const char* reads;
  std::vector<double> values;  // one per R or I
  int error;                   // taken at 'E', and at the end
};

TEST_F(TextFileTest, ReadsBlankSeparatedNumbers) {
  const std::string sixtyFiveDigits = std::string("1").append(63, '0').append("5");
  const ReadCase cases[] = {
      {"mixed separators",
       "1 2.5\t-3e2\r\n\r\n4\x01\x1f"
       "5",
       "RRRRRR",
       {1, 2.5, -300, 4, 5, 0},
       0},
      {"integers", " 200 -32768 32767", "III", {200, -32768, 32767}, 0},
      {"end of file gives 0 from then on", "7", "RRI", {7, 0, 0}, 0},
      {"empty file", "", "RI", {0, 0}, 0},
      {"only blanks and line ends", " \r\n\t \r\n", "R", {0}, 0},
      {"Ctrl-Z ends a number and the file",
       "12\x1a"
       "34 5",
       "RRR",
       {12, 0, 0},
       0},
      {"Ctrl-Z before a number", "  \x1a 7", "RR", {0, 0}, 0},
      {"only 64 characters of a Real count", sixtyFiveDigits + " 3", "RR", {1e63, 3}, 0},
      {"only 32 characters of an integer count", std::string(31, '0') + "19 4", "II", {1, 4}, 0},
      {"a point in an integer", "15.0", "I", {0}, 106},
      {"integer beyond 16 bits", "32768", "I", {0}, 106},
      {"Real beyond the range of double", "1e400", "R", {0}, 106},
      {"letters", "abc", "R", {0}, 106},
      {"DEL belongs to the run", "1\x7f", "R", {0}, 106},
      {"high codes belong to the run", "2\xb0 3", "RR", {0, 0}, 106},
      // While an error is pending nothing is consumed; once taken, reading goes on.
      {"pending error holds the stream", "x 5 6", "RREIR", {0, 0, 5, 6}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("in.txt", c.content);
    pc::TextFile file;
    ASSERT_EQ(file.Reset(PathOf("in.txt")), 0);
    std::size_t next = 0;
    for (const char* op = c.reads; *op != '\0'; ++op) {
      if (*op == 'E') {
        EXPECT_EQ(file.TakeError(), 106);
        continue;
      }
      ASSERT_LT(next, c.values.size());
      const double got = *op == 'R' ? file.ReadReal() : file.ReadInt16();
      EXPECT_DOUBLE_EQ(got, c.values[next]) << "read " << next;
      ++next;
    }
    EXPECT_EQ(file.Close(), c.error);
  }
}

// Seeded fuzz of number reading: whatever the bytes, every value is finite and the only error is
// 106; the layout of the separators carries no meaning, and nothing after the first Ctrl-Z counts.
TEST_F(TextFileTest, ReadingFuzzKeepsItsInvariants) {
  const std::string alphabet = "0123456789012345678901234567890123456789 .-+eE\t\r\n\x1a";
  std::mt19937 random(20261222);
  auto readAll = [this](const std::string& content) {
    Put("fuzz", content);
    std::vector<double> seen;
    pc::TextFile file;
    EXPECT_EQ(file.Reset(PathOf("fuzz")), 0);
    for (int set = 0; set < 5; ++set) {
      for (int field = 0; field < 9; ++field)
        seen.push_back(file.ReadReal());
      seen.push_back(file.ReadInt16());
      seen.push_back(file.TakeError());
    }
    seen.push_back(file.Close());
    return seen;
  };
  for (int round = 0; round < 500; ++round) {
    std::string content;
    const std::size_t length = random() % 200;
    for (std::size_t i = 0; i < length; ++i)
      content += random() % 16 == 0 ? static_cast<char>(random() % 256)
                                    : alphabet[random() % alphabet.size()];
    const std::vector<double> seen = readAll(content);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_TRUE(std::isfinite(seen[i]));
      if (i % 11 == 10) {
        ASSERT_TRUE(seen[i] == 0 || seen[i] == 106) << seen[i];
      }
    }

    std::string relaid;
    const char* separators[] = {" ", "\r\n", "\t", "\x01", "\n\n  "};
    for (std::size_t i = 0; i < content.size(); ++i) {
      const auto c = static_cast<unsigned char>(content[i]);
      if (c > 32 || c == 26) {
        relaid += content[i];
      } else if (i == 0 || static_cast<unsigned char>(content[i - 1]) > 32 ||
                 content[i - 1] == 26) {
        relaid += separators[random() % 5];
      }
    }
    ASSERT_EQ(readAll(relaid), seen) << testing::PrintToString(content);
    ASSERT_EQ(readAll(content.substr(0, content.find('\x1a'))), seen)
        << testing::PrintToString(content);
  }
}

TEST_F(TextFileTest, TenMegabytesOfDigitsStreamThrough) {
  {
    std::ofstream out(PathOf("big.txt"), std::ios::binary);
    const std::string chunk(1 << 20, '9');
    for (int i = 0; i < 10; ++i)
      out << chunk;
  }
  pc::TextFile file;
  ASSERT_EQ(file.Reset(PathOf("big.txt")), 0);
  // The first 64 nines are the number; the rest of the run is dropped and the file ends.
  EXPECT_DOUBLE_EQ(file.ReadReal(), 1e64);
  EXPECT_EQ(file.ReadReal(), 0);
  EXPECT_EQ(file.Close(), 0);

  ASSERT_EQ(file.Reset(PathOf("big.txt")), 0);
  EXPECT_EQ(file.ReadInt16(), 0);
  EXPECT_EQ(file.Close(), 106);
}

TEST_F(TextFileTest, ResetFailuresCarryDosNumbers) {
  Put("plain", "1");
  ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0644), 0);
  using pc::OpenRefusal;
  const struct {
    std::string path;
    int error;
    OpenRefusal refusal;  // a path under a plain file is not a missing one
  } cases[] = {
      {PathOf("missing"), pc::kIoFileNotFound, OpenRefusal::kMissing},
      {PathOf("nodir/missing"), pc::kIoPathNotFound, OpenRefusal::kMissing},
      {PathOf("plain/x"), pc::kIoPathNotFound, OpenRefusal::kRefused},
      {PathOf("sub"), pc::kIoAccessDenied, OpenRefusal::kDirectory},
      {PathOf("pipe"), pc::kIoAccessDenied,
       OpenRefusal::kNotRegular},                                    // must not wait for a writer
      {"/dev/zero", pc::kIoAccessDenied, OpenRefusal::kNotRegular},  // a device: blanks without end
  };
  for (const auto& c : cases) {
    pc::TextFile file;
    EXPECT_EQ(file.Reset(c.path), c.error) << c.path;
    EXPECT_EQ(file.Refusal(), c.refusal) << c.path;
    EXPECT_FALSE(file.IsOpen());
    // The next open that succeeds forgets it.
    ASSERT_EQ(file.Reset(PathOf("plain")), 0);
    EXPECT_EQ(file.Refusal(), OpenRefusal::kNone);
  }
}

TEST_F(TextFileTest, ResetWithoutReadPermission) {
  Put("secret", "1");
  ASSERT_EQ(::chmod(PathOf("secret").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Root reads every file, so a child gives root up first; its exit code is Reset's result.
  EXPECT_EXIT(
      {
        if (!testsupport::DropToUnprivilegedUser())
          std::_Exit(1);
        pc::TextFile file;
        std::_Exit(file.Reset(PathOf("secret")));
      },
      ::testing::ExitedWithCode(pc::kIoAccessDenied), "");
}

TEST_F(TextFileTest, WritesTextAndTruncates) {
  Put("out.txt", std::string(500, 'x'));
  pc::TextFile file;
  ASSERT_EQ(file.Rewrite(PathOf("out.txt")), 0);
  file.WriteFixed(21.5, 5, 1);
  file.Write(" ");
  file.WriteInteger(-7, 3);
  file.WriteLineEnd();
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get("out.txt"), " 21.5  -7\r\n");
}

TEST_F(TextFileTest, WrongModeAndClosedFileErrors) {
  Put("in.txt", "5");
  pc::TextFile file;
  file.Write("x");
  EXPECT_EQ(file.TakeError(), pc::kIoFileNotOpen);
  EXPECT_EQ(file.ReadReal(), 0);
  EXPECT_EQ(file.TakeError(), pc::kIoFileNotOpen);
  EXPECT_EQ(file.Close(), pc::kIoFileNotOpen);

  ASSERT_EQ(file.Reset(PathOf("in.txt")), 0);
  file.Write("x");
  EXPECT_EQ(file.TakeError(), pc::kIoFileNotOpenForOutput);
  EXPECT_EQ(file.ReadReal(), 5);
  EXPECT_EQ(file.Close(), 0);

  ASSERT_EQ(file.Rewrite(PathOf("out.txt")), 0);
  EXPECT_EQ(file.ReadInt16(), 0);
  EXPECT_EQ(file.Close(), pc::kIoFileNotOpenForInput);
}

TEST_F(TextFileTest, FullDiskIsWriteError) {
  RequireOrSkip(::access("/dev/full", W_OK) == 0, "no /dev/full");
  pc::TextFile file;
  ASSERT_EQ(file.Rewrite("/dev/full"), 0);
  file.Write("144");
  file.WriteLineEnd();
  EXPECT_EQ(file.Close(), pc::kIoDiskWriteError);
}

// Only a regular file is saved into: a device behind the name would be written over (a disk's
// first bytes) or swallow the text (/dev/null) while the save looked good. Nothing is written, the
// node stays, and the reason says what the name is. Our own node of the null device, so that a
// fault here cannot reach the system's.
TEST_F(TextFileTest, SavingIntoWhatIsNotARegularFileIsRefused) {
  ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", PathOf("to-null").c_str()), 0);
  const bool haveNode = ::mknod(PathOf("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  struct Case {
    std::string name;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"to-null", "not a regular file (a character device)"},
      {"sub", "not a regular file (a directory)"},
      {"pipe", "not a regular file (a named pipe)"},
  };
  if (haveNode)
    cases.push_back({"null", "not a regular file (a character device)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PosixMock mock(dir_);
    pc::TextFile file;
    const int opened = file.RewriteReplacing(PathOf(c.name));
    if (opened == 0) {
      file.Write("  432\r\n");
      EXPECT_EQ(file.Close(), pc::kIoAccessDenied);
    }
    EXPECT_EQ(opened, pc::kIoAccessDenied);
    EXPECT_EQ(file.Reason(), c.reason);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(mock.Events().empty()) << PosixCallName(mock.Events().front().call);
  }
  EXPECT_TRUE(fs::is_symlink(PathOf("to-null")));
  if (haveNode) {
    struct stat st {};
    ASSERT_EQ(::stat(PathOf("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(TextFileTest, ReplacingCommitsOnlyAtClose) {
  Put("data", "old\r\n");
  ASSERT_EQ(::chmod(PathOf("data").c_str(), 0640), 0);
  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
  file.Write(std::string(10000, 'n'));  // more than one buffer goes out before the close
  EXPECT_EQ(Get("data"), "old\r\n");
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get("data"), std::string(10000, 'n'));
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
  struct stat st {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file is created by the same path.
  ASSERT_EQ(file.RewriteReplacing(PathOf("fresh")), 0);
  file.Write("1");
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get("fresh"), "1");
}

TEST_F(TextFileTest, AbandonedReplacementLeavesOldFile) {
  Put("data", "old");
  {
    pc::TextFile file;
    ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
    file.Write("new");
    file.Abandon();
    EXPECT_FALSE(file.IsOpen());
  }
  {
    pc::TextFile file;  // destroyed without Close
    ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
    file.Write("new");
  }
  EXPECT_EQ(Get("data"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
}

TEST_F(TextFileTest, FailedReplacementLeavesOldFile) {
  Put("data", "old");
  // A file size limit makes the write fail the way a full disk does, also for root.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  pc::TextFile file;
  const int opened = file.RewriteReplacing(PathOf("data"));
  file.Write(std::string(5000, 'n'));
  const int closed = file.Close();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(opened, 0);
  EXPECT_EQ(closed, pc::kIoDiskWriteError);
  EXPECT_EQ(Get("data"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
}

// What DOS refuses to write: a directory, a missing path, a read-only file (also for root).
TEST_F(TextFileTest, WritingRefusesWhatDosRefuses) {
  ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0755), 0);
  Put("locked", "old");
  ASSERT_EQ(::chmod(PathOf("locked").c_str(), 0444), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {PathOf("sub"), pc::kIoAccessDenied},
      {PathOf("nodir/data"), pc::kIoPathNotFound},
      {PathOf("locked"), pc::kIoAccessDenied},
  };
  for (const auto& c : cases) {
    pc::TextFile file;
    EXPECT_EQ(file.RewriteReplacing(c.path), c.error) << c.path;
    EXPECT_EQ(file.Rewrite(c.path), c.error) << c.path;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(Get("locked"), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "sub"}));
}

// A symbolic link at the name is written through to its target, whether the target exists or
// not; the links themselves stay. Where the target cannot be reached, the error is the open's.
TEST_F(TextFileTest, ReplacingThroughLinksWritesTheirTarget) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    bool realExists;
    int error;
    const char* written;  // the file that holds "new" afterwards; nullptr: none
  } cases[] = {
      {"link to a file", {{"link", "real"}}, true, 0, "real"},
      {"dangling link", {{"link", "real"}}, false, 0, "real"},
      {"absolute dangling link", {{"link", "@/real"}}, false, 0, "real"},
      {"chain of links", {{"link", "hop"}, {"hop", "real"}}, true, 0, "real"},
      {"relative to the link's directory",
       {{"link", "sub/inner"}, {"sub/inner", "real2"}},
       false,
       0,
       "sub/real2"},
      {"target's directory missing", {{"link", "nodir/real"}}, false, pc::kIoPathNotFound, nullptr},
      {"loop", {{"link", "hop"}, {"hop", "link"}}, false, pc::kIoPathNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0755), 0);
    if (c.realExists)
      Put("real", "old");
    std::vector<std::string> expected = {"sub"};
    for (const auto& [name, to] : c.links) {
      const std::string target = to[0] == '@' ? dir_ + to.substr(1) : to;
      ASSERT_EQ(::symlink(target.c_str(), PathOf(name).c_str()), 0) << name;
      if (name.find('/') == std::string::npos)
        expected.push_back(name);
    }
    pc::TextFile file;
    const int opened = file.RewriteReplacing(PathOf("link"));
    EXPECT_EQ(opened, c.error);
    if (opened == 0) {
      file.Write("new");
      EXPECT_EQ(file.Close(), 0);
    }
    EXPECT_FALSE(file.IsOpen());
    for (const auto& link : c.links)
      EXPECT_TRUE(fs::is_symlink(PathOf(link.first))) << link.first;
    if (c.written != nullptr) {
      EXPECT_EQ(Get(c.written), "new");
      if (std::string(c.written) == "real" || c.realExists)
        expected.push_back("real");
    } else if (c.realExists) {
      EXPECT_EQ(Get("real"), "old");
      expected.push_back("real");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
  }
}

// Directories and files of root's, saved by another user (the child gives root up): where no
// temporary file can be made, or the owner could not be kept, a file the user may write is
// rewritten in place (the same inode, owner and mode); otherwise the replacement is atomic (a new
// inode). A file the user may not write, or a new name where the user may not write, is refused.
TEST_F(TextFileTest, SavesWhatTheUserMayWriteInPlaceOrByReplacing) {
  RequireRootOrSkip("needs root to give files and directories to other users");
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    mode_t dirMode;
    bool fileExists;
    uid_t fileOwner;
    mode_t fileMode;
    int error;  // of RewriteReplacing
    bool sameInode;
  } cases[] = {
      {"root's 755 directory, file open to all", 0755, true, 0, 0666, 0, true},
      {"directory open to all, root's file open to all", 0777, true, 0, 0666, 0, true},
      {"sticky directory, root's file open to all", 01777, true, 0, 0666, 0, true},
      {"directory open to all, the user's own file", 0777, true, nobody, 0640, 0, false},
      {"root's 755 directory, file root alone writes", 0755, true, 0, 0644, pc::kIoAccessDenied,
       true},
      {"root's 755 directory, no file yet", 0755, false, 0, 0, pc::kIoAccessDenied, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    ASSERT_EQ(::mkdir(PathOf("place").c_str(), 0755), 0);
    const std::string data = PathOf("place/data");
    if (c.fileExists) {
      testsupport::WriteFileBytes(data, "old contents");
      ASSERT_EQ(::chown(data.c_str(), c.fileOwner, c.fileOwner), 0);
      ASSERT_EQ(::chmod(data.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(::chmod(PathOf("place").c_str(), c.dirMode), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    struct stat before {};
    ::stat(data.c_str(), &before);

    const std::string result = testsupport::RunUnprivileged([&] {
      pc::TextFile file;
      const int opened = file.RewriteReplacing(data);
      file.Write("new contents");
      return std::to_string(opened) + " " + std::to_string(opened == 0 ? file.Close() : -1);
    });
    EXPECT_EQ(result, c.error == 0 ? "0 0" : std::to_string(c.error) + " -1");

    EXPECT_EQ(testsupport::SortedFileNames(PathOf("place")),
              c.fileExists ? std::vector<std::string>{"data"} : std::vector<std::string>{});
    if (!c.fileExists)
      continue;
    struct stat after {};
    ASSERT_EQ(::stat(data.c_str(), &after), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(data), c.error == 0 ? "new contents" : "old contents");
    EXPECT_EQ(after.st_mode & 07777, c.fileMode);
    EXPECT_EQ(after.st_uid, c.fileOwner);
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
  }
}

// Host calls failing as a full or failing disk, or a file system that refuses, would make them.
// A failure leaves the old file as it was (bytes, mode, inode) and no temporary file behind.
// Where no temporary file can be made the file is rewritten in place; there too a failure leaves
// the old bytes, never an empty file.
TEST_F(TextFileTest, HostFailuresLeaveTheOldFile) {
  using testsupport::PosixCall;
  const struct {
    const char* name;
    PosixCall call;  // fails once
    int hostErrno;
    bool inPlace;  // the temporary file refused first
    bool diskFull;
    int openError;
    int closeError;
    const char* left;  // the file's contents afterwards
    bool sameInode;
  } cases[] = {
      {"no room for the temporary file", PosixCall::kMakeTemp, ENOSPC, false, false,
       pc::kIoDiskWriteError, -1, "old", true},
      {"disk full while writing", PosixCall::kClose, 0, false, true, 0, pc::kIoDiskWriteError,
       "old", true},
      {"write fails on the disk", PosixCall::kWrite, EIO, false, false, 0, pc::kIoDiskWriteError,
       "old", true},
      {"flush to disk fails", PosixCall::kSync, EIO, false, false, 0, pc::kIoDiskWriteError, "old",
       true},
      {"rename refused", PosixCall::kRename, EACCES, false, false, 0, pc::kIoAccessDenied, "old",
       true},
      {"temporary file refused: written in place", PosixCall::kClose, 0, true, false, 0, 0,
       "new text", true},
      {"in place, disk full", PosixCall::kClose, 0, true, true, 0, pc::kIoDiskWriteError, "old",
       true},
      {"in place, write fails on the disk", PosixCall::kWrite, EIO, true, false, 0,
       pc::kIoDiskWriteError, "old", true},
      {"in place, flush to disk fails", PosixCall::kSync, EIO, true, false, 0,
       pc::kIoDiskWriteError, "old", true},
      {"in place, the cut fails", PosixCall::kTruncate, EIO, true, false, 0, pc::kIoDiskWriteError,
       "old", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    Put("data", "old");
    ASSERT_EQ(::chmod(PathOf("data").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(PathOf("data").c_str(), &before), 0);
    {
      testsupport::PosixMock mock(dir_);
      if (c.inPlace)
        mock.Fail(PosixCall::kMakeTemp, EACCES);
      if (c.hostErrno != 0)
        mock.Fail(c.call, c.hostErrno);
      if (c.diskFull)
        mock.FillDisk();
      pc::TextFile file;
      const int opened = file.RewriteReplacing(PathOf("data"));
      EXPECT_EQ(opened, c.openError);
      if (opened == 0) {
        file.Write("new text");
        const int closed = file.Close();
        EXPECT_EQ(closed, c.closeError);
        EXPECT_EQ(file.Reason().empty(), closed == 0) << file.Reason();
      }
      EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(Get("data"), c.left);
    struct stat after {};
    ASSERT_EQ(::stat(PathOf("data").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
    EXPECT_EQ(Names(), std::vector<std::string>{"data"});
  }
}

// A save is on the disk before it counts: the replacement is flushed (fsync) after its last write
// and before it is renamed over the old file; rewritten in place, the new text is flushed before
// the file is cut to its length, and the cut is flushed too; a new file is flushed before it is
// closed. Seen at the system calls themselves.
TEST_F(TextFileTest, FlushedToDiskBeforeItCounts) {
  using testsupport::PosixCall;
  using testsupport::PosixEvent;
  enum class Way { kReplacing, kInPlace, kNew };
  for (const Way way : {Way::kReplacing, Way::kInPlace, Way::kNew}) {
    SCOPED_TRACE(static_cast<int>(way));
    EmptyDir();
    Put("data", "an old text longer than the new one");
    std::vector<PosixEvent> events;
    {
      testsupport::PosixMock mock(dir_);
      if (way == Way::kInPlace)
        mock.Fail(PosixCall::kMakeTemp, EACCES);
      pc::TextFile file;
      ASSERT_EQ(way == Way::kNew ? file.RewriteNew(PathOf("fresh"))
                                 : file.RewriteReplacing(PathOf("data")),
                0);
      file.Write("new text");
      ASSERT_EQ(file.Close(), 0);
      events = mock.Events();
    }
    auto find = [&](PosixCall call, std::size_t from, const std::string& path) {
      for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].call == call && (path.empty() || events[i].path == path))
          return i;
      return events.size();
    };
    auto last = [&](PosixCall call, std::size_t before) {
      std::size_t found = events.size();
      for (std::size_t i = 0; i < before && i < events.size(); ++i)
        if (events[i].call == call)
          found = i;
      return found;
    };
    std::string trace;
    for (const PosixEvent& e : events)
      trace += std::string(testsupport::PosixCallName(e.call)) + " " + e.path + "\n";
    SCOPED_TRACE(trace);
    if (way == Way::kReplacing) {
      const std::size_t rename = find(PosixCall::kRename, 0, "");
      ASSERT_LT(rename, events.size());
      EXPECT_EQ(events[rename].to, PathOf("data"));
      const std::string temp = events[rename].path;
      const std::size_t write = last(PosixCall::kWrite, rename);
      ASSERT_LT(write, rename);
      EXPECT_EQ(events[write].path, temp);
      EXPECT_LT(find(PosixCall::kSync, write, temp), rename);
      // Until its directory is flushed the rename itself may be lost with the power.
      EXPECT_LT(find(PosixCall::kSync, rename + 1, dir_), events.size())
          << "the directory is not flushed after the rename";
      EXPECT_EQ(Get("data"), "new text");
    } else if (way == Way::kInPlace) {
      const std::string data = PathOf("data");
      const std::size_t write = find(PosixCall::kWrite, 0, data);
      const std::size_t cut = find(PosixCall::kTruncate, 0, data);
      ASSERT_LT(cut, events.size());
      EXPECT_LT(find(PosixCall::kSync, write, data), cut);
      EXPECT_LT(find(PosixCall::kSync, cut, data), find(PosixCall::kClose, cut, data));
      EXPECT_EQ(find(PosixCall::kWrite, write + 1, data), events.size()) << "one write";
      EXPECT_EQ(Get("data"), "new text");
    } else {
      const std::string fresh = PathOf("fresh");
      const std::size_t write = find(PosixCall::kWrite, 0, fresh);
      const std::size_t sync = find(PosixCall::kSync, write, fresh);
      EXPECT_LT(sync, find(PosixCall::kClose, write, fresh));
      EXPECT_EQ(Get("fresh"), "new text");
    }
  }
}

// Killed at any moment of a save, the file holds the old text or the new one, never an empty or
// half-written file. Rewritten in place, the moment between the write and the cut holds the new
// text followed by blanks where the old text was longer, which a reader of blank-separated fields
// takes for the new text (the rest of the old one would have lengthened the location file's last
// field). The file is looked at before each system call of the save.
TEST_F(TextFileTest, KilledAtAnyMomentLeavesTheOldTextOrTheNew) {
  using testsupport::PosixCall;
  const std::string shortText = "  432  21.5\r\n";
  const std::string longText = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
  const struct {
    const char* name;
    bool inPlace;
    std::string old;
    std::string text;
  } cases[] = {
      {"replacing, shorter", false, longText, shortText},
      {"replacing, longer", false, shortText, longText},
      {"in place, shorter", true, longText, shortText},
      {"in place, longer", true, shortText, longText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    Put("data", c.old);
    const std::string blanks(c.old.size() > c.text.size() ? c.old.size() - c.text.size() : 0, ' ');
    std::vector<std::string> seen;
    {
      testsupport::PosixMock mock(dir_);
      if (c.inPlace)
        mock.Fail(PosixCall::kMakeTemp, EACCES);
      mock.BeforeEach([&](const testsupport::PosixEvent&) { seen.push_back(Get("data")); });
      pc::TextFile file;
      ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
      for (std::size_t at = 0; at < c.text.size(); at += 5)
        file.Write(c.text.substr(at, 5));
      ASSERT_EQ(file.Close(), 0);
    }
    seen.push_back(Get("data"));
    ASSERT_GT(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const std::string& now = seen[i];
      EXPECT_TRUE(now == c.old || now == c.text || (c.inPlace && now == c.text + blanks))
          << "before call " << i << ": " << testing::PrintToString(now);
    }
    EXPECT_EQ(seen.back(), c.text);
  }
}

// What the new file cannot be given (its permissions, an extended attribute) the old file keeps:
// it is written in place instead, and the notice says why. An ACL is one such attribute.
TEST_F(TextFileTest, WhatTheNewFileCannotTakeMeansInPlace) {
  using testsupport::PosixCall;
  const struct {
    const char* name;
    PosixCall call;
    int hostErrno;
    const char* notice;
  } cases[] = {
      {"no permission to give the mode", PosixCall::kChmod, EPERM,
       "written in place: the new file cannot take its permissions: Operation not permitted"},
      {"the mode fails on the disk", PosixCall::kChmod, EIO,
       "written in place: the new file cannot take its permissions: Input/output error"},
      {"an attribute refused", PosixCall::kSetXattr, ENOTSUP,
       "written in place: the new file cannot take its extended attribute user.note\\a: "
       "Operation not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    Put("data", "old");
    ASSERT_EQ(::chmod(PathOf("data").c_str(), 0640), 0);
    // A name with a control character: shown escaped.
    RequireOrSkip(::setxattr(PathOf("data").c_str(), "user.note\a", "x", 1, 0) == 0,
                  "no user extended attributes in /tmp");
    struct stat before {};
    ASSERT_EQ(::stat(PathOf("data").c_str(), &before), 0);
    {
      testsupport::PosixMock mock(dir_);
      mock.Fail(c.call, c.hostErrno);
      pc::TextFile file;
      ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
      file.Write("new text");
      EXPECT_EQ(file.Close(), 0);
      EXPECT_EQ(file.Notice(), c.notice);
    }
    struct stat after {};
    ASSERT_EQ(::stat(PathOf("data").c_str(), &after), 0);
    EXPECT_EQ(Get("data"), "new text");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    char value[8] = {};
    EXPECT_EQ(::getxattr(PathOf("data").c_str(), "user.note\a", value, sizeof value), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"data"});
  }
}

// A replaced file keeps what it carried: its mode, its ACL (0640 with an entry for another user
// stays exactly that: the group keeps r--, the ACL's mask rw-) and its user attributes, as the
// acl and attr tools show them; it is a new file (the replacement is whole or not at all), and
// no notice is given.
TEST_F(TextFileTest, AReplacedFileKeepsItsAclAndAttributes) {
  for (const char* tool : {"setfacl", "getfacl", "setfattr", "getfattr"})
    RequireOrSkip(testsupport::HaveCommand(tool), std::string(tool) + " is not installed");
  Put("data", "old");
  const std::string data = testsupport::Quote(PathOf("data"));
  ASSERT_EQ(::chmod(PathOf("data").c_str(), 0640), 0);
  ASSERT_EQ(testsupport::RunShell("setfacl -m u:nobody:rw " + data).status, 0);
  const auto set = testsupport::RunShell("setfattr -n user.origin -v fixloc " + data);
  RequireOrSkip(set.status == 0, "no user extended attributes in /tmp: " + set.out);
  auto carried = [&] {
    return testsupport::RunShell("cd " + testsupport::Quote(dir_) +
                                 " && getfacl data && getfattr -d -m - data && stat -c %a data")
        .out;
  };
  const std::string before = carried();
  ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
  ASSERT_NE(before.find("group::r--"), std::string::npos) << before;
  ASSERT_NE(before.find("user.origin=\"fixloc\""), std::string::npos) << before;
  struct stat old {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &old), 0);

  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
  file.Write("new text");
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Notice(), "");
  EXPECT_EQ(Get("data"), "new text");
  EXPECT_EQ(carried(), before);
  struct stat now {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
}

// A file with a second name (a hard link) stays one file under both names: written in place.
TEST_F(TextFileTest, AHardLinkedFileIsWrittenInPlace) {
  Put("data", "an old text longer than the new");
  ASSERT_EQ(::link(PathOf("data").c_str(), PathOf("other-name").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &before), 0);
  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
  file.Write("new text");
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Notice(), "");
  struct stat after {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Get("other-name"), "new text");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "other-name"}));
}

// Asked to commit only an unchanged file, Close looks at the name once more, in one step with its
// rename (or its write in place), and leaves what it finds there alone: another file or other
// bytes, no file, or no directory any more; Change() says which.
TEST_F(TextFileTest, ACommitOfAnUnchangedFileLeavesAChangedOneAlone) {
  using testsupport::PosixCall;
  const struct {
    const char* name;
    bool inPlace;
    void (*change)(const std::string& dir);
    pc::FileChange found;
    int error;
    bool existed = true;  // when the stamp was taken
  } cases[] = {
      {"unchanged", false, [](const std::string&) {}, pc::FileChange::kNone, 0},
      {"unchanged, in place", true, [](const std::string&) {}, pc::FileChange::kNone, 0},
      {"replaced by another save", false,
       [](const std::string& dir) {
         testsupport::WriteFileBytes(dir + "/sub/other", "theirs");
         ASSERT_EQ(::rename((dir + "/sub/other").c_str(), (dir + "/sub/data").c_str()), 0);
       },
       pc::FileChange::kChanged, pc::kIoAccessDenied},
      {"rewritten, in place", true,
       [](const std::string& dir) { testsupport::WriteFileBytes(dir + "/sub/data", "theirs"); },
       pc::FileChange::kChanged, pc::kIoAccessDenied},
      {"removed", false, [](const std::string& dir) { fs::remove(dir + "/sub/data"); },
       pc::FileChange::kRemoved, pc::kIoAccessDenied},
      {"made where there was none", false,
       [](const std::string& dir) { testsupport::WriteFileBytes(dir + "/sub/data", "theirs"); },
       pc::FileChange::kMade, pc::kIoAccessDenied, false},
      {"directory removed", false, [](const std::string& dir) { fs::remove_all(dir + "/sub"); },
       pc::FileChange::kDirectoryRemoved, pc::kIoPathNotFound},
      {"directory removed, in place", true,
       [](const std::string& dir) { fs::remove_all(dir + "/sub"); },
       pc::FileChange::kDirectoryRemoved, pc::kIoPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0755), 0);
    if (c.existed)
      Put("sub/data", "old");
    const pc::FileStamp loaded = pc::StampOf(PathOf("sub/data"));
    {
      testsupport::PosixMock mock(dir_);
      if (c.inPlace)
        mock.Fail(PosixCall::kMakeTemp, EACCES);
      pc::TextFile file;
      ASSERT_EQ(file.RewriteReplacing(PathOf("sub/data"), &loaded), 0);
      file.Write("mine");
      c.change(dir_);
      EXPECT_EQ(file.Close(), c.error);
      EXPECT_EQ(file.Change(), c.found);
    }
    const bool theirs = c.found == pc::FileChange::kChanged || c.found == pc::FileChange::kMade;
    const char* left = c.found == pc::FileChange::kNone ? "mine" : theirs ? "theirs" : nullptr;
    if (left != nullptr) {
      EXPECT_EQ(Get("sub/data"), left);
      EXPECT_EQ(testsupport::SortedFileNames(PathOf("sub")), std::vector<std::string>{"data"});
    } else {
      EXPECT_FALSE(fs::exists(PathOf("sub/data")));
    }
  }
}

// A save that waits for the lock another save holds is ended by a termination request: it fails
// (its caller keeps the text elsewhere), and the file stays as it was; the program goes on to end.
TEST_F(TextFileTest, ATerminationEndsTheWaitForAnotherSavesLock) {
  Put("data", "old");
  const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(held);  // ours would be its lock too
    pc::InstallTerminationSignals();
    pc::TextFile file;
    if (file.RewriteReplacing(PathOf("data")) != 0)
      ::_exit(90);
    file.Write("new");
    const int closed = file.Close();
    ::_exit(closed == pc::kIoAccessDenied &&
                    file.Reason() == "told to end while it waited for another save of the file"
                ? 0
                : 91);
  }
  // The kernel's list of locks shows the child waiting behind ours.
  std::string pid = " ";
  pid += std::to_string(child);
  pid += ' ';
  auto waiting = [&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(pid) != std::string::npos)
        return true;
    return false;
  };
  auto within = [](int ms, const std::function<bool()>& done) {
    for (int i = 0; i < ms; ++i) {
      if (done())
        return true;
      ::usleep(1000);
    }
    return done();
  };
  const bool blocked = within(10000, waiting);
  EXPECT_TRUE(blocked) << "the save does not wait for the lock";
  ::kill(child, SIGTERM);
  int status = 0;
  const bool ended = within(5000, [&] { return ::waitpid(child, &status, WNOHANG) == child; });
  ::close(held);  // lets a save that went on waiting end
  if (!ended)
    ::waitpid(child, &status, 0);
  EXPECT_TRUE(ended) << "a termination request does not end the wait";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Get("data"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
}

// A read-only file system is said as such (its own run-time error, 150), not as a read-only file:
// no change of the file's mode would let the save through.
TEST_F(TextFileTest, AReadOnlyFileSystemIsSaidAsSuch) {
  using testsupport::PosixCall;
  Put("data", "old");
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replacing" : "rewriting");
    testsupport::PosixMock mock(dir_);
    mock.Fail(PosixCall::kAccess, EROFS);
    pc::TextFile file;
    EXPECT_EQ(replacing ? file.RewriteReplacing(PathOf("data")) : file.Rewrite(PathOf("data")),
              pc::kIoDiskWriteProtected);
    EXPECT_EQ(file.Reason(), "it is on a read-only file system");
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(Get("data"), "old");
}

// Another user's file that the user may write, in a directory the user may write: the owner
// cannot be copied to the new file, so it is written in place and stays the other user's.
TEST_F(TextFileTest, OwnershipThatCannotBeKeptMeansInPlace) {
  RequireRootOrSkip("needs root to give a file to another user");
  Put("data", "old");
  ASSERT_EQ(::chown(PathOf("data").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(PathOf("data").c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &before), 0);
  {
    testsupport::PosixMock mock(dir_);
    mock.Fail(testsupport::PosixCall::kChown, EPERM);
    pc::TextFile file;
    ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
    file.Write("new");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Notice(),
              "written in place: the new file cannot take its owner: Operation not permitted");
  }
  struct stat after {};
  ASSERT_EQ(::stat(PathOf("data").c_str(), &after), 0);
  EXPECT_EQ(Get("data"), "new");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(Names(), std::vector<std::string>{"data"});
}

// What killed saves left beside the file goes at the next save of it; nothing else does.
TEST_F(TextFileTest, NextSaveRemovesOnlyItsOwnStaleTemporaries) {
  Put("data", "old");
  for (const char* stale : {"data.Ab3xYz", "data.000000"})
    Put(stale, "half a save");
  // Not ours, or not stale: other names, other kinds, more than one name, a save in progress.
  for (const char* other :
       {"data.abc", "data.Ab3xY!", "data.Ab3xYz0", "other.Ab3xYz", "data.Link2a"})
    Put(other, "keep");
  ASSERT_EQ(::link(PathOf("data.Link2a").c_str(), PathOf("data.Link2b").c_str()), 0);
  ASSERT_EQ(::symlink("data.abc", PathOf("data.Sym123").c_str()), 0);
  ASSERT_EQ(::mkdir(PathOf("data.Dir123").c_str(), 0755), 0);
  Put("data.Busy12", "a save going on");
  const int busy = ::open(PathOf("data.Busy12").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  std::vector<std::string> kept = {"data",        "data.Ab3xY!", "data.Ab3xYz0", "data.Busy12",
                                   "data.Dir123", "data.Link2a", "data.Link2b",  "data.Sym123",
                                   "data.abc",    "other.Ab3xYz"};
  if (::geteuid() == 0) {
    Put("data.Nobody", "another user's");
    ASSERT_EQ(::chown(PathOf("data.Nobody").c_str(), 65534, 65534), 0);
    kept.push_back("data.Nobody");
    std::sort(kept.begin(), kept.end());
  }

  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("data")), 0);
  file.Write("new");
  EXPECT_EQ(file.Close(), 0);
  ::close(busy);
  EXPECT_EQ(Get("data"), "new");
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(Get("data.Busy12"), "a save going on");
}

// A new file only: an existing name (also a link, dangling or not) is "file exists" and stays.
TEST_F(TextFileTest, RewriteNewNeverReplaces) {
  Put("taken", "keep");
  ASSERT_EQ(::symlink("nowhere", PathOf("dangling").c_str()), 0);
  for (const char* name : {"taken", "dangling"}) {
    pc::TextFile file;
    EXPECT_EQ(file.RewriteNew(PathOf(name)), pc::kIoFileExists) << name;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(Get("taken"), "keep");
  EXPECT_FALSE(fs::exists(PathOf("nowhere")));

  pc::TextFile file;
  ASSERT_EQ(file.RewriteNew(PathOf("fresh")), 0);
  file.Write("1 2 3");
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get("fresh"), "1 2 3");
  struct stat st {};
  ASSERT_EQ(::stat(PathOf("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(file.RewriteNew(PathOf("nodir/fresh")), pc::kIoPathNotFound);
}

// A new file written whole is all there is of its text: where the flush to the disk (or the
// close, where the file system reports it there) fails, it stays, with a notice; one that could
// not be written whole goes.
TEST_F(TextFileTest, ANewFileWrittenWholeStaysWhenItsFlushFails) {
  using testsupport::PosixCall;
  const struct {
    const char* name;
    PosixCall call;
    int error;
    const char* notice;
  } cases[] = {
      {"flush fails", PosixCall::kSync, 0,
       "it could not be flushed to the disk: Input/output error"},
      {"close reports the failure", PosixCall::kClose, 0,
       "it could not be flushed to the disk: Input/output error"},
      {"write fails", PosixCall::kWrite, pc::kIoDiskWriteError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyDir();
    {
      testsupport::PosixMock mock(dir_);
      mock.Fail(c.call, EIO);
      pc::TextFile file;
      ASSERT_EQ(file.RewriteNew(PathOf("kept")), 0);
      file.Write("the data sets");
      EXPECT_EQ(file.Close(), c.error);
      EXPECT_EQ(file.Notice(), c.notice);
    }
    if (c.error == 0) {
      EXPECT_EQ(Get("kept"), "the data sets");
    } else {
      EXPECT_EQ(Names(), std::vector<std::string>{});
    }
  }
}

// Reading a long file looks for Ctrl-C and termination requests as it goes: a request made while
// the file is read ends the program there, long before the file's end.
int breakPolls = 0;
void RequestTerminationAtThirdPoll() {
  if (++breakPolls == 3)
    pc::RequestTermination(128 + SIGTERM);
}
void ReportBreakPolls() {
  std::fprintf(stderr, "polls %d\n", breakPolls);
}

TEST_F(TextFileTest, ReadingHonoursATerminationRequest) {
  {
    std::ofstream out(PathOf("blanks"), std::ios::binary);
    const std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 10; ++i)
      out << chunk;
  }
  EXPECT_EXIT(
      {
        pc::SetBreakPoll(RequestTerminationAtThirdPoll);
        pc::SetExitHandler(ReportBreakPolls);
        pc::TextFile file;
        if (file.Reset(PathOf("blanks")) != 0)
          std::_Exit(1);
        file.ReadReal();
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^polls 3\n$");
}

TEST_F(TextFileTest, MatchFileNameCase) {
  const struct {
    std::vector<std::string> present;
    const char* expected;
  } cases[] = {
      {{}, "Station.Dat"},
      {{"STATION.DAT"}, "STATION.DAT"},
      {{"station.dat", "STATION.DAT"}, "STATION.DAT"},  // first in byte order
      {{"station.dat", "Station.Dat"}, "Station.Dat"},  // the exact name wins
      {{"Station.Dat.bak", "Station.Da"}, "Station.Dat"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    for (const auto& name : c.present)
      Put(name, "");
    EXPECT_EQ(pc::MatchFileNameCase(dir_ + "/", "Station.Dat"), c.expected)
        << testing::PrintToString(c.present);
  }
  EXPECT_EQ(pc::MatchFileNameCase(dir_ + "/nodir/", "Station.Dat"), "Station.Dat");
}

}  // namespace
