// The real fixloc in tmux, ended unasked: the terminal's modes come back (stty -g before and
// after) after every signal that ends it, whether it takes the way out that keeps things in order
// or dies of a fault; during a capture the receiver is switched off before the end. Ctrl-C typed
// is a key: it ends a capture as any key does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kOn = "$PMGLI,00,B00,1,A,02\r\n";
const std::string kOff = "$PMGLI,00,B00,0,A,02\r\n";

class FixlocEndedUnasked : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    RequireOrSkip(fs::exists(PROJECT_BINARY_DIR "/fixloc"), "build fixloc first");
    temp_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "fixloc-signals");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    tmux_ = std::make_unique<testsupport::TmuxServer>("fixloc-signals", dir_);
  }
  void TearDown() override {
    tmux_.reset();
    testsupport::KillThoseStillIn(started_, dir_);
    temp_.reset();
  }
  // A fresh pane for each case; its shell notes the terminal's modes before and after, and the
  // exit status last. No core file is written for the faults.
  void Start(const std::string& environment, const std::string& arguments) {
    tmux_->Run("kill-session -t fix");
    for (const char* name : {"exit.status", "before.stty", "after.stty"})
      fs::remove(dir_ / name);
    ASSERT_EQ(tmux_
                  ->NewSession("fix", 80, 30, dir_,
                               "ulimit -c 0; stty -g > before.stty; " + environment +
                                   " " PROJECT_BINARY_DIR "/fixloc " + arguments +
                                   "; s=$?; stty -g > after.stty; echo $s > exit.status")
                  .status,
              0);
  }
  int ProgramPid() {
    const int pid = testsupport::PaneProgramPid(*tmux_, "fix", "fixloc");
    if (pid > 0)
      started_.push_back(pid);
    return pid;
  }
  ::testing::AssertionResult Send(const std::string& what) {
    if (what.rfind("key:", 0) == 0) {
      tmux_->SendKeys("fix", what.substr(4));
      return ::testing::AssertionSuccess();
    }
    const int pid = ProgramPid();
    if (pid < 0)
      return ::testing::AssertionFailure() << "fixloc not found";
    if (testsupport::RunShell("kill -" + what + " " + std::to_string(pid)).status != 0)
      return ::testing::AssertionFailure() << "kill -" << what << " failed";
    return ::testing::AssertionSuccess();
  }
  int WaitForExit() const { return testsupport::WaitForStatusFile(dir_ / "exit.status"); }
  // The terminal as the shell had it: the same modes, and not left in the alternate screen.
  void ExpectTerminalBack() const {
    const std::string before = testsupport::ReadFileBytes(dir_ / "before.stty");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "after.stty"), before);
    EXPECT_EQ(tmux_->Run("display-message -p -t fix '#{alternate_on}'").out, "0\n");
  }

  fs::path dir_;
  std::unique_ptr<testsupport::TempDir> temp_;
  std::unique_ptr<testsupport::TmuxServer> tmux_;
  std::vector<int> started_;
};

// While the help screen waits for a key (the terminal without echo and line editing). Those that
// ask the program to end end it with 128 + their number; the faults (SIGSEGV, SIGABRT, SIGTRAP,
// SIGSYS) still kill it, which the shell reports as 128 + the number too.
TEST_F(FixlocEndedUnasked, TerminalModesComeBack) {
  const int signals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                         SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV, SIGABRT, SIGTRAP, SIGSYS};
  for (const int sig : signals) {
    SCOPED_TRACE(sigabbrev_np(sig));
    Start("", "");
    ASSERT_TRUE(tmux_->WaitFor("fix", {"Press any key to exit."}));
    ASSERT_TRUE(Send(std::to_string(sig)));
    EXPECT_EQ(WaitForExit(), 128 + sig);
    ExpectTerminalBack();
  }
}

// During a capture from a receiver that never answers. Ctrl-C is a key press: the time-out report,
// the off-command, the closing delay and exit status 0. A signal from outside: the off-command at
// once (no report), then 128 + the signal's number, well before the capture would have ended.
TEST_F(FixlocEndedUnasked, DuringACaptureTheReceiverIsSwitchedOff) {
  const struct {
    const char* send;
    int exitStatus;
  } cases[] = {
      {"key:C-c", 0},
      {"INT", 128 + SIGINT},
      {"TERM", 128 + SIGTERM},
      {"HUP", 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.send);
    testsupport::Pty receiver;
    ASSERT_TRUE(receiver.Ok());
    Start("FIXLOC_COM1=" + receiver.Slave(), "/W");
    ASSERT_TRUE(receiver.WaitFor(kOn + kOn, 10000)) << tmux_->Capture("fix");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(c.send));
    EXPECT_TRUE(receiver.WaitFor(kOff, 2000));
    EXPECT_EQ(WaitForExit(), c.exitStatus);
    const auto took = std::chrono::steady_clock::now() - sent;
    const bool key = c.exitStatus == 0;
    if (key) {
      EXPECT_TRUE(tmux_->WaitFor("fix", {"Time out - try again."}));
      EXPECT_GE(took, std::chrono::milliseconds(2000));  // the closing delay
    } else {
      EXPECT_EQ(tmux_->Capture("fix").find("Time out"), std::string::npos);
      EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
    EXPECT_FALSE(fs::exists(dir_ / "VHFQTH.DAT"));
    ExpectTerminalBack();
  }
}

}  // namespace
