// The real lunecho in tmux, ended unasked: signals from outside, the terminal going away, a crash.
// What is checked is what the user is left with: the files on disk, the exit status, the line on
// standard error and the terminal's modes (stty -g before and after).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFileBytes;

const std::string kExampleLine = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
const std::string kEmptyLine = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";
const std::string kOldStations = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
// The old stations with the first frequency changed to 432.
const std::string kEditedStations =
    "  432" + kExampleLine.substr(5) + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;

class LunechoEndedUnasked : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    temp_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "lunecho-signals");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
    tmux_ = std::make_unique<testsupport::TmuxServer>("lunecho-signals", dir_);
  }
  void TearDown() override {
    tmux_.reset();
    testsupport::KillThoseStillIn(started_, dir_);  // its file may be huge
    temp_.reset();
  }

  // The pane's shell notes the terminal's modes before and after, and the exit status last. No
  // core file is written for the crashes.
  void Start() const {
    const auto started =
        tmux_->NewSession("calc", 80, 25, dir_,
                          "ulimit -c 0; stty -g > before.stty; ./lunecho 2> stderr.txt; s=$?; "
                          "stty -g > after.stty; echo $s > exit.status");
    ASSERT_EQ(started.status, 0) << started.out;
  }
  ::testing::AssertionResult WaitFor(std::initializer_list<std::string> texts) const {
    return tmux_->WaitFor("calc", texts);
  }
  int WaitForExit() const { return testsupport::WaitForStatusFile(dir_ / "exit.status"); }
  int ProgramPid() {
    const int pid = testsupport::PaneProgramPid(*tmux_, "calc", "lunecho");
    if (pid > 0)
      started_.push_back(pid);
    return pid;
  }
  std::string Get(const std::string& name) const { return ReadFileBytes(dir_ / name); }
  // Names in the directory other than the program, the station file and the shell's notes.
  std::vector<std::string> LeftOver() const {
    std::vector<std::string> names;
    for (const std::string& name : testsupport::SortedFileNames(dir_))
      if (name != "lunecho" && name != "Station.Dat" && name != "tmux.conf" &&
          name.find(".stty") == std::string::npos && name != "stderr.txt" && name != "exit.status")
        names.push_back(name);
    return names;
  }

  fs::path dir_;
  std::unique_ptr<testsupport::TempDir> temp_;
  std::unique_ptr<testsupport::TmuxServer> tmux_;
  std::vector<int> started_;
};

TEST_F(LunechoEndedUnasked, SignalsFromOutside) {
  enum class Stage { kEdited, kUnchanged, kAtTheQuestion };
  const struct {
    const char* name;
    Stage stage;
    const char* send;  // a signal for kill
    int exitStatus;
    bool kept;  // Station.Dat.save written
  } cases[] = {
      {"SIGHUP after an edit", Stage::kEdited, "HUP", 128 + SIGHUP, true},
      {"SIGTERM after an edit", Stage::kEdited, "TERM", 128 + SIGTERM, true},
      {"SIGTERM while the save question waits", Stage::kAtTheQuestion, "TERM", 128 + SIGTERM, true},
      {"SIGTERM without changes", Stage::kUnchanged, "TERM", 128 + SIGTERM, false},
      {"SIGHUP without changes", Stage::kUnchanged, "HUP", 128 + SIGHUP, false},
      // From outside, SIGINT is a request to end as SIGTERM is (Ctrl-C typed is a key).
      {"SIGINT after an edit", Stage::kEdited, "INT", 128 + SIGINT, true},
      // Every other signal that would end the program takes the same way out,
      {"SIGQUIT after an edit", Stage::kEdited, "QUIT", 128 + SIGQUIT, true},
      {"SIGUSR1 after an edit", Stage::kEdited, "USR1", 128 + SIGUSR1, true},
      {"SIGUSR2 after an edit", Stage::kEdited, "USR2", 128 + SIGUSR2, true},
      {"SIGALRM after an edit", Stage::kEdited, "ALRM", 128 + SIGALRM, true},
      {"SIGPIPE after an edit", Stage::kEdited, "PIPE", 128 + SIGPIPE, true},
      {"SIGXCPU after an edit", Stage::kEdited, "XCPU", 128 + SIGXCPU, true},
      {"SIGXFSZ after an edit", Stage::kEdited, "XFSZ", 128 + SIGXFSZ, true},
      {"SIGVTALRM after an edit", Stage::kEdited, "VTALRM", 128 + SIGVTALRM, true},
      {"SIGPROF after an edit", Stage::kEdited, "PROF", 128 + SIGPROF, true},
      // but the faults: the terminal back, then the death by the signal (the shell's 128 + n).
      {"SIGTRAP after an edit", Stage::kEdited, "TRAP", 128 + SIGTRAP, false},
      {"SIGSYS after an edit", Stage::kEdited, "SYS", 128 + SIGSYS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmux_->Run("kill-session -t calc");
    for (const std::string& name : LeftOver())
      fs::remove(dir_ / name);
    for (const char* name : {"exit.status", "before.stty", "after.stty", "stderr.txt"})
      fs::remove(dir_ / name);
    testsupport::WriteFileBytes(dir_ / "Station.Dat", kOldStations);

    Start();
    ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "to select"}));
    if (c.stage != Stage::kUnchanged) {
      tmux_->Type("calc", "432");
      tmux_->SendKeys("calc", "Enter");
      ASSERT_TRUE(WaitFor({"Frequency            :   432 MHz"}));
    }
    if (c.stage == Stage::kAtTheQuestion) {
      tmux_->SendKeys("calc", "C-End");
      ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
    }
    const int pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(
        testsupport::RunShell("kill -" + std::string(c.send) + " " + std::to_string(pid)).status,
        0);
    EXPECT_EQ(WaitForExit(), c.exitStatus);

    EXPECT_EQ(Get("Station.Dat"), kOldStations);  // nobody said yes
    EXPECT_EQ(Get("before.stty"), Get("after.stty"));
    EXPECT_FALSE(Get("before.stty").empty());
    EXPECT_EQ(tmux_->Run("display-message -p -t calc '#{alternate_on}'").out, "0\n");
    if (c.kept) {
      EXPECT_EQ(LeftOver(), std::vector<std::string>{"Station.Dat.save"});
      EXPECT_EQ(Get("Station.Dat.save"), kEditedStations);
      EXPECT_EQ(Get("stderr.txt"), "lunecho: unsaved changes written to " +
                                       (dir_ / "Station.Dat.save").string() + "\n");
    } else {
      EXPECT_EQ(LeftOver(), std::vector<std::string>{});
      EXPECT_EQ(Get("stderr.txt"), "");
    }
  }
}

// A closed window: the terminal hangs up under the program, which keeps the edits all the same.
TEST_F(LunechoEndedUnasked, TerminalGoneKeepsTheEdits) {
  testsupport::WriteFileBytes(dir_ / "Station.Dat", kOldStations);
  Start();
  ASSERT_TRUE(WaitFor({"Frequency            :   144 MHz", "to select"}));
  tmux_->Type("calc", "432");
  tmux_->SendKeys("calc", "Enter");
  ASSERT_TRUE(WaitFor({"Frequency            :   432 MHz"}));
  const int pid = ProgramPid();
  ASSERT_GT(pid, 0);
  tmux_->Run("kill-session -t calc");
  // Ended: gone, or a zombie its new parent has not collected yet.
  auto running = [pid] { return testsupport::ProcessRunning(pid); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running()) << "still running";
  EXPECT_EQ(Get("Station.Dat.save"), kEditedStations);
  EXPECT_EQ(Get("Station.Dat"), kOldStations);
  EXPECT_EQ(Get("stderr.txt"),
            "lunecho: unsaved changes written to " + (dir_ / "Station.Dat.save").string() + "\n");
}

// A crash gives the terminal back in the modes it had and still dies of its signal.
TEST_F(LunechoEndedUnasked, CrashGivesTheTerminalBack) {
  for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) {
    SCOPED_TRACE(sig);
    tmux_->Run("kill-session -t calc");
    for (const char* name : {"exit.status", "before.stty", "after.stty"})
      fs::remove(dir_ / name);
    Start();
    ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
    const int pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(
        testsupport::RunShell("kill -" + std::to_string(sig) + " " + std::to_string(pid)).status,
        0);
    EXPECT_EQ(WaitForExit(), 128 + sig);
    EXPECT_FALSE(Get("before.stty").empty());
    EXPECT_EQ(Get("before.stty"), Get("after.stty"));
    EXPECT_EQ(LeftOver(), std::vector<std::string>{});
  }
}

// A station file of a terabyte (sparse, all blanks to the reader) is not read at all: the program
// ends at once as for a bad file, says why on standard error, and gives the terminal back.
TEST_F(LunechoEndedUnasked, HugeStationFileEndsAtOnce) {
  { std::ofstream(dir_ / "Station.Dat"); }
  fs::resize_file(dir_ / "Station.Dat", std::uintmax_t{1} << 40);
  const auto started = std::chrono::steady_clock::now();
  Start();
  EXPECT_EQ(WaitForExit(), 106);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(Get("stderr.txt"), "lunecho: " + (dir_ / "Station.Dat").string() +
                                   " is 1099511627776 bytes long, too long for a station file "
                                   "(at most 1048576)\nRuntime error 106 at 0000:01A4.\n");
  EXPECT_EQ(Get("before.stty"), Get("after.stty"));
  EXPECT_FALSE(Get("before.stty").empty());
  EXPECT_EQ(fs::file_size(dir_ / "Station.Dat"), std::uintmax_t{1} << 40);
}

// A terminal that stops reading (a pseudo-terminal whose master nobody reads): keys keep coming
// until lunecho's output fills the queue and the program waits in its write. A signal that asks
// it to end is acted on all the same, at once: the edit goes to Station.Dat.save, the terminal's
// modes are as they were, and the program ends with 128 + the signal's number. Standard error on
// a file says so; on the stuck terminal itself what it cannot take is dropped.
TEST(LunechoStuckTerminal, SignalsAreActedOnWhileTheTerminalIsNotRead) {
  const struct {
    int sig;
    bool errorsOnTheTerminal;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.errorsOnTheTerminal ? " errors on the terminal" : ""));
    testsupport::TempDir temp(PROJECT_BINARY_DIR, "lunecho-stuck");
    const fs::path dir = temp.path();
    ASSERT_FALSE(dir.empty());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir / "lunecho");
    testsupport::WriteFileBytes(dir / "Station.Dat", kOldStations);
    testsupport::Pty pty;
    ASSERT_TRUE(pty.Ok());
    const winsize size{25, 80, 0, 0};
    ASSERT_EQ(ioctl(pty.Master(), TIOCSWINSZ, &size), 0);
    const termios before = pty.Settings();
    const std::string slave = pty.Slave();
    const bool errorsOnTheTerminal = c.errorsOnTheTerminal;
    testsupport::ChildProcess lunecho(
        {(dir / "lunecho").string()}, {"TERM=xterm-256color"}, dir.string(), true, false, [&] {
          setsid();
          const int terminal = open(slave.c_str(), O_RDWR);  // the session's terminal
          if (terminal < 0)
            _exit(120);
          dup2(terminal, STDIN_FILENO);
          dup2(terminal, STDOUT_FILENO);
          if (errorsOnTheTerminal)
            dup2(terminal, STDERR_FILENO);
        });
    ASSERT_TRUE(pty.WaitFor("Calculated values", 10000));
    // From here on nothing is read: the edit, then window sizes that change and arrow keys (a
    // repaint of the whole screen each, and a new data set) until the program waits in its write
    // to the terminal. (Keys alone come too fast: the screen is not drawn while more are waiting.)
    const int flags = fcntl(pty.Master(), F_GETFL);
    ASSERT_EQ(fcntl(pty.Master(), F_SETFL, flags | O_NONBLOCK), 0);
    ASSERT_EQ(write(pty.Master(), "432\r", 4), 4);
    const std::string syscall = "/proc/" + std::to_string(lunecho.Pid()) + "/syscall";
    bool waitsInItsWrite = false;
    for (int round = 0; round < 1000 && !waitsInItsWrite; ++round) {
      const winsize other{static_cast<unsigned short>(25 + round % 2), 80, 0, 0};
      ioctl(pty.Master(), TIOCSWINSZ, &other);
      (void)!write(pty.Master(), "\x1b[C", 3);  // a full input queue takes no more
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      waitsInItsWrite = ReadFileBytes(syscall).rfind("1 0x1 ", 0) == 0;  // write(1, ...)
    }
    ASSERT_TRUE(waitsInItsWrite) << ReadFileBytes(syscall);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(ReadFileBytes(syscall).rfind("1 0x1 ", 0), 0u) << "the write went on";

    ASSERT_EQ(kill(lunecho.Pid(), c.sig), 0);
    const auto sent = std::chrono::steady_clock::now();
    while (lunecho.Running() && std::chrono::steady_clock::now() < sent + std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const bool stuck = lunecho.Running();
    if (stuck)
      lunecho.Kill(SIGKILL);
    ASSERT_FALSE(stuck) << "not ended 10 s after the signal";
    EXPECT_LT(seconds, 3.0);  // about 0.1 s: the reset's wait for a terminal that takes nothing
    EXPECT_EQ(lunecho.Finish(1000), 128 + c.sig);
    EXPECT_EQ(ReadFileBytes(dir / "Station.Dat.save"), kEditedStations);
    EXPECT_EQ(ReadFileBytes(dir / "Station.Dat"), kOldStations);
    EXPECT_EQ(lunecho.errors, c.errorsOnTheTerminal
                                  ? ""
                                  : "lunecho: unsaved changes written to " +
                                        (dir / "Station.Dat.save").string() + "\n");
    const termios after = pty.Settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
              std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
  }
}

}  // namespace
