#include "platform/host/files/textfile.h"
#include "platform/host/files/hostfiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "tests/support/files.h"
#include "tests/support/require.h"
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
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {PathOf("missing"), pc::kIoFileNotFound}, {PathOf("nodir/missing"), pc::kIoPathNotFound},
      {PathOf("plain/x"), pc::kIoPathNotFound}, {PathOf("sub"), pc::kIoAccessDenied},
      {PathOf("pipe"), pc::kIoAccessDenied},  // must not wait for a writer
      {"/dev/zero", pc::kIoAccessDenied},     // a device: blanks without end
  };
  for (const auto& c : cases) {
    pc::TextFile file;
    EXPECT_EQ(file.Reset(c.path), c.error) << c.path;
    EXPECT_FALSE(file.IsOpen());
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

// A device is written where it is, never renamed over. Our own node of the full device, so that
// a fault here cannot replace the system's.
TEST_F(TextFileTest, ReplacingADeviceWritesInPlace) {
  RequireOrSkip(::mknod(PathOf("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0,
                "cannot make a device node here (needs root)");
  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("full")), 0);
  file.Write("144");
  EXPECT_EQ(file.Close(), pc::kIoDiskWriteError);
  struct stat st {};
  ASSERT_EQ(::stat(PathOf("full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Names(), std::vector<std::string>{"full"});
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

TEST_F(TextFileTest, ReplacingThroughLinkReplacesItsTarget) {
  Put("real", "old");
  ASSERT_EQ(::symlink("real", PathOf("link").c_str()), 0);
  pc::TextFile file;
  ASSERT_EQ(file.RewriteReplacing(PathOf("link")), 0);
  file.Write("new");
  ASSERT_EQ(file.Close(), 0);
  EXPECT_TRUE(fs::is_symlink(PathOf("link")));
  EXPECT_EQ(Get("real"), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"link", "real"}));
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
