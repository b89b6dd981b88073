// The real lunecho in a real terminal: tmux, 80 x 25, on a private server socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

using Shell = testsupport::ShellResult;
using testsupport::Quote;

class LunechoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    // The program is run from here: the build tree allows it where /tmp may not.
    temp_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "lunecho-e2e");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
    tmux_ = std::make_unique<testsupport::TmuxServer>("lunecho-e2e", dir_);
  }
  void TearDown() override {
    tmux_.reset();  // the server ends before its directory goes
    temp_.reset();
  }

  Shell Tmux(const std::string& args) const { return tmux_->Run(args); }
  void Start(const std::string& before = "", int rows = 25, const std::string& session = "calc") {
    const Shell started = tmux_->NewSession(session, 80, rows, dir_,
                                            before + "./lunecho; echo $? > " + session + ".status");
    ASSERT_EQ(started.status, 0) << started.out;
  }
  std::string Screen() const { return tmux_->Capture("calc"); }
  // Polls the pane until every text is on it (10 s at most).
  ::testing::AssertionResult WaitFor(std::initializer_list<std::string> texts) const {
    return tmux_->WaitFor("calc", texts);
  }
  // Waits for the program to end: its exit status, or -1. The shell around the program writes
  // the status down; tmux's own record of it can be missing when the pane closes first.
  int WaitForExit() const { return testsupport::WaitForStatusFile(dir_ / "calc.status"); }
  // The process id of the program (a child of the pane's shell), or -1.
  int ProgramPid() const {
    const std::string shell = Tmux("display-message -p -t calc '#{pane_pid}'").out;
    for (int attempt = 0; attempt < 500; ++attempt) {
      std::ifstream in("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                       std::to_string(std::stoi(shell)) + "/children");
      int pid = -1;
      if (in >> pid)
        return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Type(const std::string& text) const { tmux_->Type("calc", text); }
  void Key(const std::string& name) const { tmux_->SendKeys("calc", name); }

  fs::path dir_;
  std::unique_ptr<testsupport::TempDir> temp_;
  std::unique_ptr<testsupport::TmuxServer> tmux_;
};

TEST_F(LunechoInTmux, ExampleStationTypedSwitchedAndSaved) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "Data Set 1", "to select", "Bluefern Software"}));
  for (const char* value : {"144", "21.5", "1000", "0.5", "21.5", "0.3", "0.5", "50", "30"}) {
    Type(value);
    Key("Enter");
  }
  Type("200");
  Key("Enter");
  ASSERT_TRUE(WaitFor({"76.9 kW", "8.1 dB", "6.1 dB", "Press <Ctrl-End> to resume"}));

  Key("Right");
  ASSERT_TRUE(WaitFor({"Data Set 2", "0.0 kW", "-2.0 dB"}));
  Key("Left");
  ASSERT_TRUE(WaitFor({"Data Set 1", "76.9 kW", "8.1 dB"}));

  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  Type("Y");
  EXPECT_EQ(WaitForExit(), 0);

  const std::string saved = testsupport::ReadFileBytes(dir_ / "Station.Dat");
  const std::string empty = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";
  EXPECT_EQ(saved, "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n" + empty +
                       empty + empty + empty);
}

TEST_F(LunechoInTmux, MissingCompanionIsExplainedAndTheLoopGoesOn) {
  Start(testsupport::LunechoTimeScaleSetting() + " ");
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  Key("C-u");
  ASSERT_TRUE(WaitFor({"Unable to run TARV.EXE", "You may run TARV.EXE from DOS instead."}));
  Key("Right");  // read once the notice's pause is over
  ASSERT_TRUE(WaitFor({"Data Set 2", "Press <Ctrl-End> to resume"}));
  Key("C-End");  // Ctrl-U and Right changed nothing: no question
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Station.Dat"));
}

TEST_F(LunechoInTmux, KeysTypedBeforeTheProgramRunsAreDropped) {
  Start("sleep 0.5; ");
  Type("5");  // waits in the terminal until the program has started
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  EXPECT_NE(Screen().find("Frequency            :     0 MHz"), std::string::npos) << Screen();
  Key("C-End");  // nothing changed: no question
  EXPECT_EQ(WaitForExit(), 0);
}

// The suite that starts the calculator may pass parameters: any but --help and --version, an
// empty one too, is ignored with a note, and the calculator runs as usual.
TEST_F(LunechoInTmux, ParametersAreIgnored) {
  fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  ASSERT_EQ(tmux_
                ->NewSession("calc", 80, 25, dir_,
                             "./lunecho stations.dat '' -x /D 2> err.txt; echo $? > calc.status")
                .status,
            0);
  ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "Data Set 1", "to select"}));
  Type("432");
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Frequency            :   432 MHz"}));
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  Type("Y");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "Station.Dat").substr(0, 5), "  432");
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "err.txt"),
            "lunecho: ignoring the arguments given (the calculator takes none)\n");
}

// Ctrl-C is a key like any other that is not a navigation key: it reaches the selected field
// (which keeps its value), counts as a change and moves the selection on by one field. Only
// Ctrl-End ends the loop.
TEST_F(LunechoInTmux, CtrlCIsAnOrdinaryKey) {
  fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  const std::string stations = testsupport::ReadFileBytes(dir_ / "Station.Dat");
  Start();
  ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "to select"}));
  Key("C-c");
  Type("7");  // into field 2, the one after the field Ctrl-C reached
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "TX antenna gain      :   7.0 dBi"}));
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  Type("N");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "Station.Dat"), stations);
}

// Ctrl-C alone: the question is asked, since it counts as a change.
TEST_F(LunechoInTmux, CtrlCAloneCountsAsAChange) {
  fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  Start();
  ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "to select"}));
  Key("C-c");
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  Type("N");
  EXPECT_EQ(WaitForExit(), 0);
}

// Most terminals open with 24 rows: the calculator is shown whole there, without its empty row 3,
// and works; only a smaller terminal is asked to grow.
TEST_F(LunechoInTmux, At80x24EverythingButTheEmptyRowThreeIsShown) {
  fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  Start("", 25, "tall");
  Start("", 24, "calc");
  const std::initializer_list<std::string> firstScreen = {"Calculated values", "Data Set 1",
                                                          "to select", "Bluefern Software"};
  ASSERT_TRUE(tmux_->WaitFor("tall", firstScreen));
  ASSERT_TRUE(WaitFor(firstScreen));
  std::vector<std::string> tall = testsupport::Lines(tmux_->Capture("tall"));
  const std::vector<std::string> shown = testsupport::Lines(Screen());
  ASSERT_EQ(tall.size(), 25u);
  EXPECT_EQ(tall[2], "");  // row 3 holds nothing
  tall.erase(tall.begin() + 2);
  EXPECT_EQ(shown, tall);

  // It works: a value typed, a data set switched, the question on the bottom row, the answer.
  Key("Right");
  ASSERT_TRUE(WaitFor({"Data Set 2"}));
  Type("1296");
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Frequency            :  1296 MHz", "Press <Ctrl-End> to resume"}));
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  EXPECT_NE(testsupport::Lines(Screen()).at(23).find("Do you want to save"), std::string::npos)
      << Screen();

  // One row fewer is too small; back at 24 rows the screen is whole again.
  ASSERT_EQ(Tmux("resize-window -t calc -x 80 -y 23").status, 0);
  ASSERT_TRUE(WaitFor({"The program needs at least 80 x 24."}));
  ASSERT_EQ(Tmux("resize-window -t calc -x 80 -y 24").status, 0);
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]", "Data Set 2"}));
  Type("Y");
  EXPECT_EQ(WaitForExit(), 0);
  const std::vector<std::string> saved =
      testsupport::Lines(testsupport::ReadFileBytes(dir_ / "Station.Dat"));
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved[1].substr(0, 5), " 1296");
  tmux_->SendKeys("tall", "C-End");
}

// Clock ticks of CPU time (user + system) a process has used so far, or -1.
long CpuTicks(int pid) {
  const std::string stat = testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14)
      utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      return utime + stime;
    }
  }
  return -1;
}

TEST_F(LunechoInTmux, WaitingUsesNoCpuAndADigitSendsLittle) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  const int pid = ProgramPid();

  // Waiting for a key blocks in the kernel: a process that polled would burn whole seconds here.
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = CpuTicks(pid);
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 2) << "clock ticks used in 2 s of waiting";

  // Everything the program writes to the terminal from here on goes to a file.
  const fs::path log = dir_ / "output.log";
  ASSERT_EQ(Tmux("pipe-pane -o -t calc " + Quote("cat > " + Quote(log.string()))).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = fs::exists(log) ? fs::file_size(log) : 0;
  Type("7");
  ASSERT_TRUE(WaitFor({"Frequency            : 7"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let any late output arrive
  const auto sent = fs::file_size(log) - start;
  EXPECT_GT(sent, 0u);
  EXPECT_LE(sent, 200u) << "bytes sent for one typed digit";
  RecordProperty("bytes_for_one_digit", static_cast<int>(sent));

  Key("Enter");  // 7 MHz is refused: the error flash, the old value back
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save"}));
  Type("n");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Station.Dat"));
}

}  // namespace
