// The real fixloc in tmux, ended unasked while its help screen waits for a key (the terminal
// without echo and line editing): the terminal's modes come back (stty -g before and after), after
// a termination signal as after a crash, and the exit status tells which.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

TEST(FixlocEndedUnasked, TerminalModesComeBack) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  RequireOrSkip(fs::exists(PROJECT_BINARY_DIR "/fixloc"), "build fixloc first");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-signals");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    int signal;
    int exitStatus;
  } cases[] = {
      {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP},   {SIGINT, 0},
      {SIGSEGV, 128 + SIGSEGV}, {SIGABRT, 128 + SIGABRT},
  };
  std::vector<int> started;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    for (const char* name : {"exit.status", "before.stty", "after.stty"})
      fs::remove(dir / name);
    testsupport::TmuxServer tmux("fixloc-signals", dir.path());
    ASSERT_EQ(tmux.NewSession("fix", 80, 30, dir.path(),
                              "ulimit -c 0; stty -g > before.stty; " PROJECT_BINARY_DIR
                              "/fixloc; s=$?; stty -g > after.stty; echo $s > exit.status")
                  .status,
              0);
    ASSERT_TRUE(tmux.WaitFor("fix", {"Press any key to exit."}));
    const std::string shell = tmux.Run("display-message -p -t fix '#{pane_pid}'").out;
    int pid = -1;
    for (int attempt = 0; attempt < 500 && pid < 0; ++attempt) {
      std::ifstream("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                    std::to_string(std::stoi(shell)) + "/children") >>
          pid;
      if (pid < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    ASSERT_EQ(testsupport::RunShell("kill -" + std::to_string(c.signal) + " " + std::to_string(pid))
                  .status,
              0);
    EXPECT_EQ(testsupport::WaitForStatusFile(dir / "exit.status"), c.exitStatus);
    const std::string before = testsupport::ReadFileBytes(dir / "before.stty");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "after.stty"), before);
  }
  // None should be left; one that is (still working in the test's directory) is ended.
  for (const int pid : started) {
    std::error_code ignored;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ignored) == dir.path())
      ::kill(pid, SIGKILL);
  }
}

}  // namespace
