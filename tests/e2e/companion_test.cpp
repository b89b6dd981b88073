// Ctrl-U in the real lunecho, in tmux on a private server socket: the companion runs while the
// calculator's memory is out in EMS or in the swap file, and every data set comes back; without
// a companion the notice shows; an image that cannot come back ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/terminal/termcolors.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;
using testsupport::ReadFileBytes;

class CompanionInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    temp_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "lunecho-companion");
    ASSERT_FALSE(temp_->path().empty());
    dir_ = temp_->path();
    tmux_ = std::make_unique<testsupport::TmuxServer>("lunecho-companion", dir_);
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
    fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  }
  // The stand-in companion: records its arguments, a variable of the environment it was given
  // and whether the swap file is there while it runs; it clears the terminal and writes on it, as
  // a full-screen program would, so the calculator's screen must be painted again afterwards.
  void WriteCompanion() const {
    std::ofstream(dir_ / "TARV.EXE")
        << "#!/bin/sh\n"
           "printf '\\033[2J\\033[HCOMPANION SCREEN\\n'\n"
           "{ echo \"args:$#:$*\"; echo \"mark:$COMPANION_MARK\";\n"
           "  if [ -e ExSwapFl.TMP ]; then echo swapfile:yes; else echo swapfile:no; fi;\n"
           "} > companion.txt\n";
    fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
  }

  // The shell in the pane keeps lunecho's exit status in a file: a pane's own status is not
  // always collected at once.
  void Start(const std::string& environment) {
    fs::remove(dir_ / "exit.txt");
    const testsupport::ShellResult started = tmux_->NewSession(
        "calc", 80, 25, dir_, "env " + environment + " ./lunecho; echo $? > exit.txt");
    ASSERT_EQ(started.status, 0) << started.out;
  }
  void Stop() const { tmux_->KillServer(); }
  std::string Screen(bool escapes = false) const { return tmux_->Capture("calc", escapes); }
  ::testing::AssertionResult WaitFor(std::initializer_list<std::string> texts) const {
    return tmux_->WaitFor("calc", texts);
  }
  bool WaitForFile(const fs::path& p) const {
    for (int attempt = 0; attempt < 500 && !fs::exists(p); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(p);
  }
  int WaitForExit() const {
    return testsupport::WaitForStatusFile(dir_ / "exit.txt", std::chrono::seconds(20));
  }
  void Key(const std::string& name) const { tmux_->SendKeys("calc", name); }
  // The five data sets as shown, from set 1; the program is left on set 1.
  std::vector<std::string> AllDataSets() const {
    std::vector<std::string> screens;
    for (int set = 1; set <= 5; ++set) {
      EXPECT_TRUE(WaitFor({"Data Set " + std::to_string(set)}));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      screens.push_back(Screen());
      Key("Right");
    }
    for (int set = 5; set >= 1; --set)
      Key("Left");
    EXPECT_TRUE(WaitFor({"Data Set 1"}));
    return screens;
  }

  std::unique_ptr<testsupport::TempDir> temp_;
  fs::path dir_;
  std::unique_ptr<testsupport::TmuxServer> tmux_;  // ended before the directory goes
};

TEST_F(CompanionInTmux, CtrlURunsTheCompanionAndEveryDataSetComesBack) {
  struct Case {
    const char* environment;
    const char* mark;
    const char* swapFileWhileRunning;
  } cases[] = {{"COMPANION_MARK=ems", "ems", "no"},
               {"COMPANION_MARK=file LUNECHO_EMS_PAGES=0", "file", "yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    WriteCompanion();
    Start(c.environment);
    ASSERT_TRUE(WaitFor({"Calculated values", "Data Set 1"}));
    Key("Right");  // every row as the key loop leaves it
    Key("Left");
    const std::vector<std::string> before = AllDataSets();
    // What the calculator writes to the terminal from here on: after the companion, its screen
    // is painted once, not cleared and painted twice.
    const fs::path written = dir_ / "written.bin";
    fs::remove(written);
    tmux_->Run("pipe-pane -t calc -o " + testsupport::Quote("cat >> " + written.string()));
    Key("C-u");
    ASSERT_TRUE(WaitForFile(dir_ / "companion.txt"));
    ASSERT_TRUE(WaitFor({"Calculated values"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux_->Run("pipe-pane -t calc");
    const std::string output = ReadFileBytes(written);
    const std::size_t companion = output.find("COMPANION SCREEN");
    ASSERT_NE(companion, std::string::npos) << output;
    int paints = 0;
    for (std::size_t at = output.find("Calculated values", companion); at != std::string::npos;
         at = output.find("Calculated values", at + 1))
      ++paints;
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(
        ReadFileBytes(dir_ / "companion.txt"),
        std::string("args:0:\nmark:") + c.mark + "\nswapfile:" + c.swapFileWhileRunning + "\n");
    EXPECT_EQ(AllDataSets(), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "ExSwapFl.TMP")));
    Key("C-End");
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    Stop();
    fs::remove(dir_ / "companion.txt");
  }
}

TEST_F(CompanionInTmux, MissingCompanionShowsTheNoticeInTheHighlightColours) {
  Start("LUNECHO_EMS_PAGES=4 " + testsupport::LunechoTimeScaleSetting());
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  const std::string line1 = " Unable to run TARV.EXE from within Orbivane ";
  const std::string line2 = " You may run TARV.EXE from DOS instead. ";
  // The pane's text loses its trailing blanks.
  const std::string text1 = line1.substr(0, line1.size() - 1);
  const std::string text2 = line2.substr(0, line2.size() - 1);
  ASSERT_TRUE(WaitFor({text1, text2}));
  const std::vector<std::string> rows = Lines(Screen());
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[22].substr(17, text1.size()), text1);  // column 18
  EXPECT_EQ(rows[23].substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(rows[23].substr(19, text2.size()), text2);            // column 20
  const pc::TerminalLook look = pc::LookForAttribute(0x4F, 256);  // white on red
  const std::string colours = "\x1b[38;5;" + std::to_string(look.foreground) + "m\x1b[48;5;" +
                              std::to_string(look.background) + "m";
  const std::vector<std::string> coloured = Lines(Screen(true));
  EXPECT_NE(coloured[22].find(colours + line1), std::string::npos) << coloured[22];
  EXPECT_NE(coloured[23].find(colours + line2), std::string::npos) << coloured[23];
  // After the notice's pause (5 s, here a tenth) the key loop goes on.
  Key("Right");
  EXPECT_TRUE(WaitFor({"Data Set 2"}));
  Key("C-End");
  EXPECT_EQ(WaitForExit(), 0);
}

// The pane runs an interactive shell with job control, as a user's terminal does, and lunecho is
// a job of its own: a terminal whose foreground is left with another process group stops it
// (SIGTTOU) at its next look at the terminal, and a stop is seen by the shell.
class CompanionUnderJobControl : public CompanionInTmux {
 protected:
  // A server of its own per test: one that many panes kept busy may still be on its way out
  // when the next test starts one under the same name.
  void SetUp() override {
    CompanionInTmux::SetUp();
    tmux_ = std::make_unique<testsupport::TmuxServer>(
        std::string("lunecho-jobs-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name(),
        dir_);
  }
  // lunecho's process id, started from the shell of session `name` in dir, which holds a link to
  // the program (its directory is where it looks for the companion).
  int StartAsJob(const std::string& name, const fs::path& dir) {
    if (dir != dir_ && !fs::exists(dir / "lunecho")) {
      fs::create_directory(dir);
      fs::create_hard_link(dir_ / "lunecho", dir / "lunecho");
      fs::copy_file(dir_ / "Station.Dat", dir / "Station.Dat");
    }
    const testsupport::ShellResult started = tmux_->NewSession(
        name, 80, 25, dir, "env PS1='job$ ' HISTFILE=/dev/null bash --norc --noprofile -i");
    EXPECT_EQ(started.status, 0) << started.out;
    EXPECT_TRUE(tmux_->WaitFor(name, {"job$"}));
    tmux_->Type(name, "./lunecho 2> stderr.txt; echo $? > exit.txt");
    tmux_->SendKeys(name, "Enter");
    return testsupport::PaneProgramPid(*tmux_, name, "lunecho");
  }
  // Polls until every text is on the screen, failing as soon as the program is stopped.
  ::testing::AssertionResult WaitUnstopped(const std::string& name, int pid,
                                           std::initializer_list<std::string> texts) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      if (testsupport::ProcessState(pid) == 'T')
        return ::testing::AssertionFailure() << "lunecho was stopped:\n" << tmux_->Capture(name);
      if (tmux_->WaitFor(name, texts, std::chrono::milliseconds(1)))
        return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= end)
        return tmux_->WaitFor(name, texts, std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// Each kind of companion Linux cannot run, each in a lunecho of its own, all at once: the notice
// comes, standard error says why and where, the program is never stopped and goes on with its
// keys; one that runs and dies at once leaves the calculator as it was.
TEST_F(CompanionUnderJobControl, UnrunnableCompanionNeverStopsTheCalculator) {
  const std::string notice = "Unable to run TARV.EXE from within Orbivane";
  struct Case {
    const char* name;
    const char* content;  // nullptr: no companion at all
    std::size_t length;
    bool executable;
    const char* reason;  // nullptr: it runs
  } cases[] = {
      {"DOS program", "MZ\x90\0\3\0\0\0\4\0\0\0", 12, true,
       "a DOS program, which Linux cannot run"},
      {"empty file", "", 0, true, "empty"},
      {"#! line naming a missing program", "#!/nonexistent/sh\n", 18, true,
       "its #! line names /nonexistent/sh, which is not there"},
      {"#! line naming nothing", "#!\n", 3, true, "its #! line names no program"},
      {"neither executable nor script", "\x01\x02garbage", 9, true,
       "not a program Linux can run (neither an executable nor a script with a #! line)"},
      {"not executable", "#!/bin/sh\nexit 0\n", 17, false, "not executable"},
      {"missing", nullptr, 0, false, nullptr},
      {"ends at once", "#!/bin/sh\necho ran > companion.txt\nexit 3\n", 42, true, nullptr},
  };
  std::vector<int> pids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path dir = dir_ / ("case" + std::to_string(i));
    fs::create_directory(dir);
    if (c.content != nullptr) {
      testsupport::WriteFileBytes(dir / "TARV.EXE", std::string(c.content, c.length));
      fs::permissions(dir / "TARV.EXE", c.executable
                                            ? fs::perms::owner_all
                                            : fs::perms::owner_read | fs::perms::owner_write);
    }
    pids.push_back(StartAsJob("c" + std::to_string(i), dir));
    ASSERT_GT(pids.back(), 0) << c.name;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(WaitUnstopped("c" + std::to_string(i), pids[i], {"Calculated values"}))
        << cases[i].name;
    tmux_->SendKeys("c" + std::to_string(i), "C-u");
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string name = "c" + std::to_string(i);
    const fs::path dir = dir_ / ("case" + std::to_string(i));
    const bool runs = c.content != nullptr && c.reason == nullptr;
    if (runs) {
      EXPECT_TRUE(WaitForFile(dir / "companion.txt"));
      EXPECT_TRUE(WaitUnstopped(name, pids[i], {"Calculated values"}));
      EXPECT_EQ(ReadFileBytes(dir / "stderr.txt"), "");
    } else {
      EXPECT_TRUE(WaitUnstopped(name, pids[i], {notice}));
      const std::string where = (dir / "TARV.EXE").string();
      EXPECT_EQ(ReadFileBytes(dir / "stderr.txt"),
                c.content == nullptr
                    ? "lunecho: cannot run TARV.EXE: not found in " + dir.string() + "/\n"
                    : "lunecho: cannot run " + where + ": " + c.reason + "\n");
    }
    // The key loop goes on once the notice is over, and the program ends as asked.
    tmux_->SendKeys(name, "Right");
    EXPECT_TRUE(WaitUnstopped(name, pids[i], {"Data Set 2"}));
    tmux_->SendKeys(name, "C-End");
    EXPECT_EQ(testsupport::WaitForStatusFile(dir / "exit.txt", std::chrono::seconds(20)), 0)
        << tmux_->Capture(name);
    EXPECT_EQ(tmux_->Capture(name).find("Stopped"), std::string::npos);
  }
}

// A companion that stops itself (as Ctrl-Z typed to it does): the terminal comes back to lunecho.
// Under a shell with job control lunecho stops too, one job with its companion, and `fg` brings
// both back; without one the companion is continued at once, since nobody else could.
TEST_F(CompanionUnderJobControl, StoppedCompanionGivesTheTerminalBack) {
  const std::string companion =
      "#!/bin/sh\n"
      "echo stopping > companion.txt\n"
      "kill -TSTP $$\n"
      "echo continued >> companion.txt\n";
  for (const bool jobControl : {true, false}) {
    SCOPED_TRACE(jobControl ? "job control" : "no job control");
    fs::remove(dir_ / "companion.txt");
    fs::remove(dir_ / "exit.txt");
    testsupport::WriteFileBytes(dir_ / "TARV.EXE", companion);
    fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
    int pid = -1;
    if (jobControl) {
      pid = StartAsJob("calc", dir_);
    } else {
      Start("");
      pid = testsupport::PaneProgramPid(*tmux_, "calc", "lunecho");
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor({"Calculated values"}));
    Key("C-u");
    ASSERT_TRUE(WaitForFile(dir_ / "companion.txt"));
    if (jobControl) {
      ASSERT_TRUE(WaitFor({"Stopped"})) << "the shell did not get the terminal back";
      EXPECT_EQ(testsupport::ProcessState(pid), 'T');
      EXPECT_EQ(ReadFileBytes(dir_ / "companion.txt"), "stopping\n");
      // The shell's list went on when the job stopped; its status is fg's from now on.
      EXPECT_EQ(WaitForExit(), 128 + SIGTSTP);
      fs::remove(dir_ / "exit.txt");
      tmux_->Type("calc", "fg; echo $? > exit.txt");
      Key("Enter");
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (testsupport::ProcessState(pid) == 'T' && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until fg has continued it
    }
    ASSERT_TRUE(WaitUnstopped("calc", pid, {"Calculated values", "Data Set 1"}));
    EXPECT_EQ(ReadFileBytes(dir_ / "companion.txt"), "stopping\ncontinued\n");
    Key("Right");
    EXPECT_TRUE(WaitUnstopped("calc", pid, {"Data Set 2"}));
    Key("C-End");
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    Stop();
  }
}

// Another name for a file of the user's, planted where the swap file goes: the memory image is
// never written through it. The companion is not run, the notice says so, and the file keeps its
// bytes and its mode.
TEST_F(CompanionInTmux, SwapFileIsNeverWrittenThroughASecondName) {
  const struct {
    const char* name;
    void (*plant)(const fs::path& victim, const fs::path& at);
  } cases[] = {
      {"hard link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
      {"symbolic link", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCompanion();
    const fs::path victim = dir_ / "victim";
    testsupport::WriteFileBytes(victim, "the user's own file");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    c.plant(victim, dir_ / "ExSwapFl.TMP");
    Start("LUNECHO_EMS_PAGES=0");
    ASSERT_TRUE(WaitFor({"Calculated values"}));
    Key("C-u");
    ASSERT_TRUE(WaitFor({"Unable to run TARV.EXE from within Orbivane"}));
    EXPECT_FALSE(fs::exists(dir_ / "companion.txt"));
    EXPECT_EQ(ReadFileBytes(victim), "the user's own file");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    Key("C-End");  // read once the 5 s notice is over; nothing changed: no question
    EXPECT_EQ(WaitForExit(), 0);
    Stop();
    EXPECT_EQ(ReadFileBytes(victim), "the user's own file");
    fs::remove(dir_ / "ExSwapFl.TMP");
    fs::remove(victim);
  }
}

TEST_F(CompanionInTmux, ImageThatCannotComeBackEndsWithItsExitCode) {
  struct Case {
    const char* environment;
    int exitCode;
  } cases[] = {
      {"LUNECHO_EMS_PAGES=0 LUNECHO_DOS_FAULTS=read:1:5", 254},
      {"LUNECHO_EMS_PAGES=0 LUNECHO_DOS_FAULTS=seek:2:6", 254},
      {"LUNECHO_DOS_FAULTS=resize:2:8", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    WriteCompanion();
    Start(c.environment);
    ASSERT_TRUE(WaitFor({"Calculated values"}));
    Key("C-u");
    EXPECT_EQ(WaitForExit(), c.exitCode);
    EXPECT_TRUE(fs::exists(dir_ / "companion.txt"));  // it ran; the way back failed
    // No exit handler ran: a swap file stays where it was.
    EXPECT_EQ(fs::exists(dir_ / "ExSwapFl.TMP"), c.exitCode == 254);
    Stop();
    fs::remove(dir_ / "companion.txt");
    fs::remove(dir_ / "ExSwapFl.TMP");
  }
}

// An EMS page that cannot be mapped on the way back: the image's size is learnt from the swap file
// of a first run (so the fault can hit the first map of the copy-back), then the second run ends
// with exit code 253 after the companion ran, the pages never given back.
TEST_F(CompanionInTmux, EmsPageLostOnTheWayBackEndsWith253) {
  std::ofstream(dir_ / "TARV.EXE")
      << "#!/bin/sh\n"
         "if [ -e ExSwapFl.TMP ]; then wc -c < ExSwapFl.TMP > size.txt; fi\n"
         "echo ran > companion.txt\n";
  fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
  Start("LUNECHO_EMS_PAGES=0");
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  ASSERT_TRUE(WaitForFile(dir_ / "companion.txt"));
  Key("C-End");
  ASSERT_EQ(WaitForExit(), 0) << Screen();
  Stop();
  const long bytes = std::stol(ReadFileBytes(dir_ / "size.txt"));
  ASSERT_GT(bytes, 16384);  // more than one page: the fault is past the copy-out's maps
  const long pages = (bytes + 16383) / 16384;
  fs::remove(dir_ / "companion.txt");

  Start("LUNECHO_DOS_FAULTS=emsmap:" + std::to_string(pages + 1) + ":0x8A");
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  EXPECT_EQ(WaitForExit(), 253) << Screen();
  EXPECT_TRUE(fs::exists(dir_ / "companion.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "ExSwapFl.TMP"));
}

// Told to end while the companion runs (SIGHUP, SIGTERM), or its window closed: the companion's
// process group and every descendant are told the same (one in a session of its own too), and
// what will not end is killed 3 s later; the memory image comes back, the edits go to
// Station.Dat.save and lunecho ends with 128 + the signal's number.
TEST_F(CompanionInTmux, TerminationWhileTheCompanionRunsKeepsTheEdits) {
  const std::string exampleLine = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
  const std::string emptyLine = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";
  const std::string old = exampleLine + emptyLine + emptyLine + emptyLine + emptyLine;
  const std::string edited =
      "  432" + exampleLine.substr(5) + emptyLine + emptyLine + emptyLine + emptyLine;
  const struct {
    const char* name;
    const char* trap;  // what the companion does with the signals
    const char* send;  // a signal for kill, or "window" for the closed window
    int exitStatus;
  } cases[] = {
      {"companion ignores SIGHUP", "trap '' HUP TERM", "HUP", 128 + SIGHUP},
      {"companion ignores SIGTERM", "trap '' HUP TERM", "TERM", 128 + SIGTERM},
      {"companion ends at SIGHUP", "", "HUP", 128 + SIGHUP},
      // From outside, SIGINT and SIGQUIT are requests to end as SIGTERM is.
      {"companion ignores SIGINT", "trap '' INT", "INT", 128 + SIGINT},
      {"companion ignores SIGQUIT", "trap '' QUIT", "QUIT", 128 + SIGQUIT},
      {"window closed, companion ignores the hang-up", "trap '' HUP TERM", "window", 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name :
         {"companion.pid", "lunecho.pid", "session.pid", "Station.Dat.save", "stderr.txt"})
      fs::remove(dir_ / name);
    testsupport::WriteFileBytes(dir_ / "Station.Dat", old);
    // The companion's own process (exec) and a child of its, both in its process group, and a
    // grandchild in a session of its own that ignores every request to end.
    std::ofstream(dir_ / "TARV.EXE")
        << "#!/bin/sh\n"
        << c.trap
        << "\n"
           "sleep 600 &\n"
           "echo $! > child.pid; echo $PPID > lunecho.pid\n"
           "setsid sh -c 'trap \"\" HUP TERM INT QUIT; echo $$ > session.pid; exec sleep 600' &\n"
           "while [ ! -s session.pid ]; do sleep 0.01; done\n"
           "echo $$ > companion.pid\n"
           "exec sleep 600\n";
    fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
    fs::remove(dir_ / "exit.txt");
    ASSERT_EQ(tmux_->NewSession("calc", 80, 25, dir_, "./lunecho 2> stderr.txt; echo $? > exit.txt")
                  .status,
              0);
    ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz"}));
    tmux_->Type("calc", "432");
    Key("Enter");
    ASSERT_TRUE(WaitFor({"Frequency            :   432 MHz"}));
    Key("C-u");
    ASSERT_TRUE(WaitForFile(dir_ / "companion.pid"));
    const int lunecho = std::stoi(ReadFileBytes(dir_ / "lunecho.pid"));
    const std::vector<int> companions = {std::stoi(ReadFileBytes(dir_ / "companion.pid")),
                                         std::stoi(ReadFileBytes(dir_ / "child.pid")),
                                         std::stoi(ReadFileBytes(dir_ / "session.pid"))};
    const auto sent = std::chrono::steady_clock::now();
    if (std::string(c.send) == "window")
      tmux_->Run("kill-session -t calc");
    else
      ASSERT_EQ(
          testsupport::RunShell("kill -" + std::string(c.send) + " " + std::to_string(lunecho))
              .status,
          0);
    // Ended: gone, or a zombie its parent has not collected yet.
    auto running = testsupport::ProcessRunning;
    while (running(lunecho) && std::chrono::steady_clock::now() < sent + std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const bool stuck = running(lunecho);
    if (stuck)
      ::kill(lunecho, SIGKILL);
    for (const int pid : companions) {
      EXPECT_FALSE(running(pid)) << "companion process " << pid << " left running";
      if (running(pid))
        ::kill(pid, SIGKILL);
    }
    ASSERT_FALSE(stuck) << "lunecho still waits for its companion";
    EXPECT_LT(seconds, 8.0);
    if (std::string(c.send) != "window") {
      EXPECT_EQ(WaitForExit(), c.exitStatus);
    }
    EXPECT_EQ(ReadFileBytes(dir_ / "Station.Dat.save"), edited);
    EXPECT_EQ(ReadFileBytes(dir_ / "Station.Dat"), old);
    EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt"),
              "lunecho: unsaved changes written to " + (dir_ / "Station.Dat.save").string() + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "ExSwapFl.TMP")));
    Stop();
  }
}

}  // namespace
