#include "platform/host/process/programs.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/machine/runtime.h"

extern char** environ;

namespace pc {
namespace {

// How long a child that was told to end may take before it is killed.
constexpr long kGraceMs = 3000;

// The terminal whose foreground this program holds (standard input), or -1.
int ForegroundTerminal() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Starts the child with the signals a fresh program expects (default actions, none blocked), as
// the leader of a process group of its own that holds the terminal's foreground while it runs, so
// that a termination can be passed on to it and whatever it started. 0, or the host's error.
int SpawnChild(const std::string& path, std::vector<std::string> arguments,
               std::vector<std::string> environment, int terminal, pid_t& child) {
  std::vector<char*> argv;
  std::string name = path;
  argv.push_back(name.data());
  for (std::string& a : arguments)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTTOU})
    sigaddset(&defaults, s);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (terminal >= 0)
    posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal);
  const int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the child to end. A termination of this program meanwhile (a signal, or the terminal
// hanging up) is passed on to the child's process group; a child that has not ended kGraceMs later
// is killed with all of its group. Every signal is blocked except while ppoll waits, so none comes
// between the last look and the wait.
void WaitForChild(pid_t child, int terminal) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &all, &old);
  long killAt = -1;  // once the child has been told to end
  bool watchTerminal = terminal >= 0;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR))
      break;
    if (killAt < 0 && TerminationRequested()) {
      const int code = RequestedExitCode();
      ::kill(-child, code > 128 ? code - 128 : SIGINT);
      killAt = NowMs() + kGraceMs;
    }
    if (killAt >= 0 && NowMs() >= killAt) {
      ::kill(-child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {watchTerminal ? terminal : -1, 0, 0}};
    // Without a process descriptor (an old kernel), the child is looked at every 50 ms.
    long waitMs = killAt >= 0 ? std::max(0L, killAt - NowMs()) : -1;
    if (pidfd < 0 && (waitMs < 0 || waitMs > 50))
      waitMs = 50;
    const timespec limit{waitMs / 1000, (waitMs % 1000) * 1000000};
    ppoll(fds, 2, waitMs < 0 ? nullptr : &limit, &old);
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      watchTerminal = false;
      if (!TerminationRequested())
        RequestTermination(128 + SIGHUP);  // the window was closed under the child
    }
  }
  // The terminal's foreground comes back to this program (SIGTTOU is blocked here, so the
  // request of a process group in the background is granted).
  if (terminal >= 0)
    ::tcsetpgrp(terminal, ::getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pidfd >= 0)
    ::close(pidfd);
}

class PosixPrograms final : public dos::ProgramHost {
 public:
  std::vector<std::string> Environment() override {
    std::vector<std::string> strings;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
      strings.emplace_back(*e);
    return strings;
  }

  std::uint16_t CheckRunnable(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT && !DirectoryPartExists(path))
        return dos::kPathNotFound;
      return DosErrorFromErrno(err);
    }
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
      return dos::kAccessDenied;
    if (st.st_size == 0)
      return dos::kInvalidFormat;
    return 0;
  }

  std::uint16_t Run(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) override {
    // The child's process group holds the terminal's foreground, so the keys that are signals
    // reach it alone; a SIGINT or SIGQUIT sent to this program is a request to end, passed on.
    const int terminal = ForegroundTerminal();
    pid_t child = 0;
    const int rc = SpawnChild(path, arguments, environment, terminal, child);
    if (rc != 0)
      return DosErrorFromErrno(rc);
    WaitForChild(child, terminal);
    return 0;
  }
};

}  // namespace

std::string ExecutablePath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

dos::ProgramHost& HostPrograms() {
  static PosixPrograms programs;
  return programs;
}

DosSettings DosSettingsFromEnvironment() {
  auto text = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  return DosSettings{text("LUNECHO_EMS_PAGES"), text("LUNECHO_DOS_FAULTS")};
}

}  // namespace pc
