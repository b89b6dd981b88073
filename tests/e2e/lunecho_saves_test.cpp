// The real lunecho run by an ordinary user (setpriv drops root) in tmux, saving into root's
// directory: a station file the user may write is saved in place and keeps its owner and mode; one
// the user may not write stops the save with the run-time error, the old file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kExampleLine = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
const std::string kEmptyLine = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";

TEST(LunechoAsAnotherUser, SavesIntoRootsDirectory) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  RequireOrSkip(testsupport::HaveCommand("setpriv"), "setpriv is not installed");
  RequireRootOrSkip("needs root to run the program as another user");
  const std::string old = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const std::string edited =
      "  432" + kExampleLine.substr(5) + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const struct {
    const char* name;
    mode_t mode;
    int exitStatus;
    const char* stderrText;
  } cases[] = {
      {"file open to all: saved in place", 0666, 0, ""},
      {"file only root writes: refused", 0644, 5,
       "lunecho: the stations cannot be saved in @S/ (LUNECHO_DIR): you may not write in @S; "
       "a save will keep them in Station.Dat.save elsewhere\n"
       "lunecho: cannot save @S/Station.Dat: the file is read-only; the data sets are kept in "
       "@D/data/lunecho/Station.Dat.save (not beside it: @S/Station.Dat.save: Permission "
       "denied)\n"
       "Runtime error 5 at 0000:0217.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir(PROJECT_BINARY_DIR, "lunecho-saves");
    ASSERT_FALSE(dir.path().empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir / "lunecho");
    const fs::path stations = dir / "stations";
    fs::create_directory(stations);
    testsupport::WriteFileBytes(stations / "Station.Dat", old);
    ASSERT_EQ(::chmod((stations / "Station.Dat").c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(stations.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the shell's notes are written here
    struct stat before {};
    ASSERT_EQ(::stat((stations / "Station.Dat").c_str(), &before), 0);

    testsupport::TmuxServer tmux("lunecho-saves", dir.path());
    ASSERT_EQ(tmux.NewSession("calc", 80, 25, dir.path(),
                              "stty -g > before.stty; XDG_DATA_HOME=" + (dir / "data").string() +
                                  " LUNECHO_DIR=" + stations.string() +
                                  " setpriv --reuid=65534 --regid=65534 --clear-groups ./lunecho "
                                  "2> stderr.txt; s=$?; stty -g > after.stty; echo $s > "
                                  "exit.status")
                  .status,
              0);
    ASSERT_TRUE(tmux.WaitFor("calc", {"Frequency            :   144 MHz", "to select"}));
    tmux.Type("calc", "432");
    tmux.SendKeys("calc", "Enter");
    ASSERT_TRUE(tmux.WaitFor("calc", {"Frequency            :   432 MHz"}));
    tmux.SendKeys("calc", "C-End");
    ASSERT_TRUE(tmux.WaitFor("calc", {"Do you want to save these data to disk?  [Y/N]"}));
    tmux.Type("calc", "Y");
    EXPECT_EQ(testsupport::WaitForStatusFile(dir / "exit.status"), c.exitStatus);

    std::string expected = c.stderrText;
    for (const auto& [mark, path] : {std::pair{std::string("@S"), stations.string()},
                                     std::pair{std::string("@D"), dir.path().string()}})
      for (std::size_t at; (at = expected.find(mark)) != std::string::npos;)
        expected.replace(at, mark.size(), path);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "stderr.txt"), expected);
    if (c.exitStatus != 0) {
      EXPECT_EQ(testsupport::ReadFileBytes(dir / "data/lunecho/Station.Dat.save"), edited);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(stations / "Station.Dat"),
              c.exitStatus == 0 ? edited : old);
    struct stat after {};
    ASSERT_EQ(::stat((stations / "Station.Dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testsupport::SortedFileNames(stations), std::vector<std::string>{"Station.Dat"});
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "after.stty"),
              testsupport::ReadFileBytes(dir / "before.stty"));
  }
}

}  // namespace
