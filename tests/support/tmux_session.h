// A private tmux server for tests that run a program in a real terminal. Poll the pane for the
// text expected instead of sleeping.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace testsupport {

class TmuxServer {
 public:
  // The socket is named after tag and this process. The settings, written to configDir, are what
  // tests want: no escape delay, tmux-256color inside, no status line, a pane that stays after its
  // program ends, and a server that stays without sessions (the destructor ends it).
  TmuxServer(const std::string& tag, const std::filesystem::path& configDir)
      : prefix_("tmux -u -L " + tag + "-" + std::to_string(getpid()) + " -f " +
                Quote((configDir / "tmux.conf").string()) + " ") {
    WriteFileBytes(configDir / "tmux.conf",
                   "set -g default-terminal tmux-256color\n"
                   "set -sg escape-time 0\n"
                   "set -g remain-on-exit on\n"
                   // A test that ends its last session and starts the next is not met by a
                   // server on its way out.
                   "set -s exit-empty off\n"
                   "set -g status off\n");
  }
  ~TmuxServer() { KillServer(); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  ShellResult Run(const std::string& args) const { return RunShell(prefix_ + args); }

  // Ends the server and waits until its process has gone: a session started under the same name
  // meanwhile would meet the server on its way out and be lost with it.
  void KillServer() const {
    Run("kill-server");
    for (int attempt = 0; serverPid_ > 0 && ProcessRunning(serverPid_) && attempt < 1000; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    serverPid_ = -1;
  }

  // A detached session of columns x rows whose pane runs command with sh, in dir (unless empty).
  ShellResult NewSession(const std::string& name, int columns, int rows,
                         const std::filesystem::path& dir, const std::string& command) const {
    const ShellResult started =
        Run("new-session -d -s " + name + " -x " + std::to_string(columns) + " -y " +
            std::to_string(rows) + (dir.empty() ? "" : " -c " + Quote(dir.string())) + " " +
            Quote(command));
    const std::string pid = Run("display-message -p -t " + name + " '#{pid}'").out;
    if (started.status == 0 && !pid.empty() && pid.find_first_not_of("0123456789\n") == pid.npos)
      serverPid_ = std::stoi(pid);
    return started;
  }

  // The pane's text, one line per row; with escapes, its colours and attributes as SGR.
  std::string Capture(const std::string& target, bool escapes = false) const {
    return Run(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t " + target).out;
  }

  // Polls the pane until every text is on it.
  ::testing::AssertionResult WaitFor(
      const std::string& target, std::initializer_list<std::string> texts,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string screen;
    for (;;) {
      screen = Capture(target);
      bool all = true;
      for (const std::string& text : texts)
        all = all && screen.find(text) != std::string::npos;
      if (all)
        return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= end)
        return ::testing::AssertionFailure() << "not on the screen:\n" << screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Keys by tmux's names ("Enter", "C-End"), several separated by blanks.
  void SendKeys(const std::string& target, const std::string& keys) const {
    Run("send-keys -t " + target + " " + keys);
  }
  // Text typed literally.
  void Type(const std::string& target, const std::string& text) const {
    Run("send-keys -t " + target + " -l " + Quote(text));
  }

 private:
  std::string prefix_;
  mutable int serverPid_ = -1;  // of the server the last session was started on
};

// The process id of the program named `comm` that the pane's shell has started (a child of the
// shell; a command the shell runs first, as stty, does not count), or -1 when none comes in 10 s.
inline int PaneProgramPid(const TmuxServer& tmux, const std::string& target,
                          const std::string& comm) {
  const std::string shell = tmux.Run("display-message -p -t " + target + " '#{pane_pid}'").out;
  if (shell.empty())
    return -1;
  const std::string children = "/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                               std::to_string(std::stoi(shell)) + "/children";
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream in(children);
    int pid = -1;
    if (in >> pid && ReadFileBytes("/proc/" + std::to_string(pid) + "/comm") == comm + "\n")
      return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A program that did not end when it should have is not left running: each of `pids` that still
// works in `dir` is killed.
inline void KillThoseStillIn(const std::vector<int>& pids, const std::filesystem::path& dir) {
  for (const int pid : pids) {
    std::error_code ignored;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ignored) == dir)
      ::kill(pid, SIGKILL);
  }
}

// The exit status that a pane's shell wrote with `echo $? > file`, once the line is complete; -1
// when none came within the limit.
inline int WaitForStatusFile(const std::filesystem::path& file,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = ReadFileBytes(file);
    if (!text.empty() && text.back() == '\n')
      return std::stoi(text);
    if (std::chrono::steady_clock::now() >= end)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
