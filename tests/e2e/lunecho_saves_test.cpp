// The real lunecho saving: run by an ordinary user (setpriv drops root) into root's directory, a
// station file the user may write is saved in place and keeps its owner and mode, one the user may
// not write stops the save with the run-time error, the old file whole; a station directory that
// cannot be used is told of at start and the data sets are kept elsewhere; two runs on one file
// lose no update; kept data sets newer than the station file are told of at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/run_program.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/unprivileged.h"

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
    mode_t dirMode = 0755;
  } cases[] = {
      {"file open to all: saved in place", 0666, 0, ""},
      // A new file of the user's own would lose root as the owner: in place, and said so.
      {"directory and file open to all: saved in place, said so", 0666, 0,
       "lunecho: @S/Station.Dat was written in place: the new file cannot take its owner: "
       "Operation not permitted\n",
       0777},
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
    // The user nobody must reach the directory (a build tree in root's home is out of reach).
    testsupport::TempDir dir(testsupport::UnprivilegedReachable(PROJECT_BINARY_DIR),
                             "lunecho-saves");
    ASSERT_FALSE(dir.path().empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir / "lunecho");
    const fs::path stations = dir / "stations";
    fs::create_directory(stations);
    testsupport::WriteFileBytes(stations / "Station.Dat", old);
    ASSERT_EQ(::chmod((stations / "Station.Dat").c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(stations.c_str(), c.dirMode), 0);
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

const std::string kOld = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
// The old stations with the first frequency changed.
std::string Edited(const std::string& frequency) {
  return frequency + kExampleLine.substr(5) + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
}

// lunecho in tmux panes of its own, in a directory of the test's; each pane's shell keeps the
// program's standard error and exit status in files named after the pane.
class LunechoSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    ASSERT_FALSE(dir_.path().empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
    tmux_ = std::make_unique<testsupport::TmuxServer>("lunecho-saving", dir_.path());
  }
  void Start(const std::string& pane, const std::string& environment) const {
    ASSERT_EQ(tmux_
                  ->NewSession(pane, 80, 25, dir_.path(),
                               "env " + environment + " ./lunecho 2> " + pane + ".err; echo $? > " +
                                   pane + ".status")
                  .status,
              0);
  }
  // Types a frequency into the first field and asks to end, saving.
  void EditAndSave(const std::string& pane, const std::string& frequency) const {
    ASSERT_TRUE(tmux_->WaitFor(pane, {"Frequency            :   144 MHz", "to select"}));
    tmux_->Type(pane, frequency);
    tmux_->SendKeys(pane, "Enter");
    ASSERT_TRUE(tmux_->WaitFor(
        pane,
        {"Frequency            :" + std::string(6 - frequency.size(), ' ') + frequency + " MHz"}));
    tmux_->SendKeys(pane, "C-End");
    ASSERT_TRUE(tmux_->WaitFor(pane, {"Do you want to save these data to disk?  [Y/N]"}));
    tmux_->Type(pane, "Y");
  }
  int ExitOf(const std::string& pane) const {
    return testsupport::WaitForStatusFile(dir_ / (pane + ".status"));
  }
  std::string Get(const std::string& name) const { return testsupport::ReadFileBytes(dir_ / name); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  testsupport::TempDir dir_{PROJECT_BINARY_DIR, "lunecho-saving"};
  std::unique_ptr<testsupport::TmuxServer> tmux_;
};

// LUNECHO_DIR that names a file, a link to nothing or a loop of links: said at start, before the
// screen; the save after the user's work then stops with the run-time error as before, but the
// data sets are kept in the user's data directory first and standard error says where.
TEST_F(LunechoSaving, AnUnusableStationDirectoryIsToldAtStartAndTheEditsAreKept) {
  testsupport::WriteFileBytes(dir_ / "a-file", "not a directory");
  testsupport::WriteFileBytes(dir_ / "Station.Dat", kOld);  // the example beside the program
  fs::create_symlink("nowhere", dir_ / "dangling");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  const struct {
    const char* pane;
    const char* named;
    std::string problem;
  } cases[] = {
      {"file", "a-file", Path("a-file") + " is not a directory"},
      {"dangling", "dangling",
       Path("dangling") + " is a symbolic link to something that does not exist"},
      {"loop", "loop-a", Path("loop-a") + " is a loop of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pane);
    fs::remove_all(dir_ / "data");
    const std::string station = Path(c.named) + "/Station.Dat";
    Start(c.pane, "LUNECHO_DIR=" + Path(c.named) + " XDG_DATA_HOME=" + Path("data"));
    ASSERT_TRUE(tmux_->WaitFor(c.pane, {"to select"}));
    const std::string warning = "lunecho: the stations cannot be saved in " + Path(c.named) +
                                "/ (LUNECHO_DIR): " + c.problem +
                                "; a save will keep them in Station.Dat.save elsewhere\n";
    EXPECT_EQ(Get(std::string(c.pane) + ".err"), warning);
    EditAndSave(c.pane, "432");
    EXPECT_EQ(ExitOf(c.pane), 3);
    const std::string kept = Path("data") + "/lunecho/Station.Dat.save";
    EXPECT_EQ(Get("data/lunecho/Station.Dat.save"), Edited("  432"));
    const std::string err = Get(std::string(c.pane) + ".err");
    EXPECT_EQ(err.rfind(warning + "lunecho: cannot save " + station + ": ", 0), 0u) << err;
    EXPECT_NE(
        err.find("; the data sets are kept in " + kept + " (not beside it: " + station + ".save: "),
        std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with(")\nRuntime error 3 at 0000:0217.\n")) << err;
  }
  EXPECT_EQ(Get("a-file"), "not a directory");
  EXPECT_EQ(Get("Station.Dat"), kOld);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// Told to end after an edit while the station directory cannot be used: the edits are kept in the
// user's data directory, and standard error says where and why not beside the stations.
TEST_F(LunechoSaving, EndedUnaskedWithAnUnusableStationDirectoryKeepsTheEditsElsewhere) {
  testsupport::WriteFileBytes(dir_ / "a-file", "not a directory");
  testsupport::WriteFileBytes(dir_ / "Station.Dat", kOld);  // the example beside the program
  Start("calc", "LUNECHO_DIR=" + Path("a-file") + " XDG_DATA_HOME=" + Path("data"));
  ASSERT_TRUE(tmux_->WaitFor("calc", {"Frequency            :   144 MHz", "to select"}));
  tmux_->Type("calc", "432");
  tmux_->SendKeys("calc", "Enter");
  ASSERT_TRUE(tmux_->WaitFor("calc", {"Frequency            :   432 MHz"}));
  // The program is the child of the pane's shell.
  const int shell = std::stoi(tmux_->Run("display-message -p -t calc '#{pane_pid}'").out);
  int pid = -1;
  std::ifstream("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                "/children") >>
      pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/comm"), "lunecho\n");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitOf("calc"), 128 + SIGTERM);
  const std::string kept = Path("data") + "/lunecho/Station.Dat.save";
  EXPECT_EQ(Get("data/lunecho/Station.Dat.save"), Edited("  432"));
  EXPECT_EQ(Get("calc.err"), "lunecho: the stations cannot be saved in " + Path("a-file") +
                                 "/ (LUNECHO_DIR): " + Path("a-file") +
                                 " is not a directory; a save will keep them in Station.Dat.save "
                                 "elsewhere\nlunecho: unsaved changes written to " +
                                 kept + " (not beside the stations: " + Path("a-file") +
                                 "/Station.Dat.save: cannot make the directory " + Path("a-file") +
                                 ": it is not a directory)\n");
  EXPECT_EQ(Get("a-file"), "not a directory");
}

// A LUNECHO_DIR that no path can be is refused with the reason, before anything is read: the
// stations do not land somewhere else.
TEST_F(LunechoSaving, ALunechoDirLongerThanAPathIsRefused) {
  const std::string longDir = "/" + std::string(4200, 'd');
  const testsupport::ProgramRun run =
      testsupport::RunProgram({Path("lunecho")}, {"LUNECHO_DIR=" + longDir});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "lunecho: LUNECHO_DIR cannot be used: its name is 4202 characters long, longer than a "
            "path may be (4096)\n");
  EXPECT_EQ(testsupport::SortedFileNames(dir_.path()),
            (std::vector<std::string>{"lunecho", "tmux.conf"}));
}

// Two runs on one station file, both edited: the first to save wins, the second finds the file
// changed since it loaded it, leaves it as it is, keeps its own data sets in Station.Dat.save and
// says so.
TEST_F(LunechoSaving, TwoRunsOnOneStationFileLoseNoUpdate) {
  fs::create_directory(dir_ / "stations");
  testsupport::WriteFileBytes(dir_ / "stations/Station.Dat", kOld);
  const std::string environment = "LUNECHO_DIR=" + Path("stations");
  Start("first", environment);
  Start("second", environment);
  ASSERT_TRUE(tmux_->WaitFor("second", {"Frequency            :   144 MHz", "to select"}));
  EditAndSave("first", "432");
  EXPECT_EQ(ExitOf("first"), 0);
  EXPECT_EQ(Get("stations/Station.Dat"), Edited("  432"));
  EditAndSave("second", "1296");
  EXPECT_EQ(ExitOf("second"), 5);
  EXPECT_EQ(Get("stations/Station.Dat"), Edited("  432"));
  EXPECT_EQ(Get("stations/Station.Dat.save"), Edited(" 1296"));
  const std::string station = Path("stations") + "/Station.Dat";
  EXPECT_EQ(Get("second.err"), "lunecho: cannot save " + station +
                                   ": another program changed it since lunecho loaded it; the "
                                   "data sets are kept in " +
                                   station + ".save\nRuntime error 5 at 0000:0217.\n");
  EXPECT_EQ(Get("first.err"), "");
}

// Kept data sets newer than the station file are told of when lunecho ends, once the screen is
// given back, with the command that puts them in place.
TEST_F(LunechoSaving, KeptDataSetsNewerThanTheStationFileAreToldOfAtTheEnd) {
  fs::create_directory(dir_ / "stations");
  testsupport::WriteFileBytes(dir_ / "stations/Station.Dat", kOld);
  testsupport::WriteFileBytes(dir_ / "stations/Station.Dat.save", Edited("  432"));
  const timeval anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(Path("stations/Station.Dat").c_str(), anHourAgo), 0);
  Start("calc", "LUNECHO_DIR=" + Path("stations"));
  ASSERT_TRUE(tmux_->WaitFor("calc", {"Frequency            :   144 MHz", "to select"}));
  tmux_->SendKeys("calc", "C-End");
  EXPECT_EQ(ExitOf("calc"), 0);
  const std::string station = Path("stations") + "/Station.Dat";
  EXPECT_EQ(Get("calc.err"),
            "lunecho: " + station + ".save holds data sets kept by an earlier run, newer than " +
                station + "; to use them: mv -- '" + station + ".save' '" + station + "'\n");
  EXPECT_EQ(Get("stations/Station.Dat"), kOld);
}

}  // namespace
