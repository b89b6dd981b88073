#include "platform/host/process/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"

extern char** environ;

namespace pc {
namespace {

// How long a child that was told to end may take before it is killed.
constexpr long kGraceMs = 3000;

// The terminal whose foreground this program holds (standard input), or -1.
int ForegroundTerminal() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// The terminal's foreground to this program's process group. The request of a group in the
// background is granted only with SIGTTOU blocked, or it stops the program.
void TakeForeground(int terminal) {
  if (terminal < 0)
    return;
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(terminal, ::getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Starts the child with the signals a fresh program expects (default actions, none blocked), as
// the leader of a process group of its own that holds the terminal's foreground while it runs, so
// that a termination can be passed on to it and whatever it started. The foreground moves in the
// child before its exec: whatever the spawn's outcome, the caller takes it back. 0, or the host's
// error.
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
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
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

// Whether a shell with job control started this program: its parent is in the same session but
// another process group, so a stop of this program's group can be undone by that shell. Otherwise
// (the leader of its session, as under `xterm -e`, or the group of a shell without job control)
// nobody would ever continue it.
bool JobControlAbove() {
  const pid_t parent = ::getppid();
  return ::getsid(parent) == ::getsid(0) && ::getpgid(parent) != ::getpgrp();
}

// This program stops as its child did, for the shell above to continue, and returns once
// continued. All signals are blocked here; the stop signal gets its default action for the moment
// (a library's handler for it would draw on the terminal the child has left).
void StopLikeTheChild(int sig) {
  if (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU)
    sig = SIGSTOP;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction previous {};
  sigaction(sig, &byDefault, &previous);
  ::kill(::getpid(), sig);
  sigset_t only;
  sigfillset(&only);
  sigdelset(&only, sig);
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, &only, &blocked);  // the stop happens here
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  sigaction(sig, &previous, nullptr);
}

// The child stopped (a Ctrl-Z typed to it, a signal, a read of the terminal in the background):
// the terminal's foreground comes back to this program first. Under a shell with job control the
// program then stops too, as one job with its child; when continued, and back in the foreground,
// it gives the foreground to the child again and continues it. Without one the child is continued
// at once, as the kernel does for a group that nobody could continue.
void ResumeStoppedChild(pid_t child, int stopSignal, int terminal) {
  TakeForeground(terminal);
  if (JobControlAbove())
    StopLikeTheChild(stopSignal);
  if (terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp())
    ::tcsetpgrp(terminal, child);
  ::kill(-child, SIGCONT);
}

// This program's children other than `except`: the companion's descendants that were handed to it
// as their subreaper when their parent ended (this program starts no other children).
std::vector<pid_t> OtherChildren(pid_t except) {
  std::vector<pid_t> pids;
  const std::string self = std::to_string(::getpid());
  std::ifstream in("/proc/" + self + "/task/" + self + "/children");
  for (pid_t pid = 0; in >> pid;)
    if (pid != except)
      pids.push_back(pid);
  return pids;
}

// The signal to the process and, where it leads one, to its process group (one that started a
// session of its own leads a group its children share).
void SignalWithGroup(pid_t pid, int sig) {
  if (::getpgid(pid) == pid)
    ::kill(-pid, sig);
  ::kill(pid, sig);
}

// Collects every child that has changed: the companion's end (`ended` then true, or `stopped`
// with its stop signal) and the end of any other child (reaped, so that none is left a zombie).
void CollectChildren(pid_t child, bool& ended, int& stopped) {
  for (;;) {
    int status = 0;
    const pid_t changed = ::waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (changed <= 0)
      return;
    if (changed != child)
      continue;
    if (WIFSTOPPED(status))
      stopped = WSTOPSIG(status);
    else
      ended = true;
  }
}

// Waits for the child to end. A termination of this program meanwhile (a signal, or the terminal
// hanging up) is passed on to the child's process group and to every descendant handed to this
// program (it is their subreaper, so one that started a session of its own is handed here when
// its parent ends); the wait then lasts until all of them have ended, and what has not ended
// kGraceMs later is killed. Every signal is blocked except while ppoll waits, SIGCHLD always (it
// is read from a descriptor), so none comes between the last look and the wait.
void WaitForChild(pid_t child, int terminal) {
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &all, &old);
  sigset_t duringWait = old;
  sigaddset(&duringWait, SIGCHLD);
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  const int childEvents = ::signalfd(-1, &childSignal, SFD_NONBLOCK | SFD_CLOEXEC);
  long killAt = -1;  // once the child has been told to end
  int endSignal = SIGTERM;
  std::vector<pid_t> told;  // descendants told to end
  bool watchTerminal = terminal >= 0;
  bool ended = false;
  for (;;) {
    int stopped = 0;
    CollectChildren(child, ended, stopped);
    if (ended && killAt < 0)
      break;  // what the companion left running on its own is the user's
    if (stopped != 0 && !ended && killAt < 0)
      ResumeStoppedChild(child, stopped, terminal);
    if (killAt < 0 && TerminationRequested()) {
      const int code = RequestedExitCode();
      endSignal = code > 128 ? code - 128 : SIGINT;
      ::kill(-child, endSignal);
      ::kill(-child, SIGCONT);  // a stopped group takes the signal only when continued
      killAt = NowMs() + kGraceMs;
    }
    if (killAt >= 0) {
      const std::vector<pid_t> others = OtherChildren(child);
      if (ended && others.empty())
        break;
      for (const pid_t pid : others) {
        if (std::find(told.begin(), told.end(), pid) != told.end())
          continue;
        SignalWithGroup(pid, endSignal);
        SignalWithGroup(pid, SIGCONT);
        told.push_back(pid);
      }
    }
    if (killAt >= 0 && NowMs() >= killAt) {
      int status = 0;
      if (!ended) {
        ::kill(-child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
      // Each descendant killed hands its own children here: again until none is left.
      for (int round = 0; round < 1000; ++round) {
        const std::vector<pid_t> others = OtherChildren(child);
        if (others.empty())
          break;
        for (const pid_t pid : others)
          SignalWithGroup(pid, SIGKILL);
        while (waitpid(-1, &status, 0) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    pollfd fds[2] = {{childEvents, POLLIN, 0}, {watchTerminal ? terminal : -1, 0, 0}};
    // Without the descriptor, the children are looked at every 50 ms.
    long waitMs = killAt >= 0 ? std::max(0L, killAt - NowMs()) : -1;
    if (childEvents < 0 && (waitMs < 0 || waitMs > 50))
      waitMs = 50;
    const timespec limit{waitMs / 1000, (waitMs % 1000) * 1000000};
    ppoll(fds, 2, waitMs < 0 ? nullptr : &limit, &duringWait);
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(childEvents, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      watchTerminal = false;
      if (!TerminationRequested())
        RequestTermination(128 + SIGHUP);  // the window was closed under the child
    }
  }
  // The terminal's foreground comes back to this program (SIGTTOU is blocked here).
  if (terminal >= 0)
    ::tcsetpgrp(terminal, ::getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (childEvents >= 0)
    ::close(childEvents);
}

// The first bytes of the file (at most 256), or "" when it cannot be read.
std::string Head(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The program a "#!" line names ("" for none).
std::string Interpreter(const std::string& head) {
  const std::size_t end = std::min(head.find('\n'), head.size());
  std::size_t from = 2;
  while (from < end && (head[from] == ' ' || head[from] == '\t'))
    ++from;
  std::size_t to = from;
  while (to < end && head[to] != ' ' && head[to] != '\t' && head[to] != '\r')
    ++to;
  return head.substr(from, to - from);
}

bool IsDosProgram(const std::string& head) {
  return head.size() >= 2 && (head.compare(0, 2, "MZ") == 0 || head.compare(0, 2, "ZM") == 0);
}

// Why a file that exists did not start (the spawn's error), in the words of someone who looked.
std::string WhyItDidNotStart(const std::string& path, int err) {
  const std::string head = Head(path);
  if (IsDosProgram(head))
    return "a DOS program, which Linux cannot run";
  if (head.compare(0, 2, "#!") == 0) {
    const std::string interpreter = Interpreter(head);
    if (interpreter.empty())
      return "its #! line names no program";
    const std::string named = "its #! line names " + ShownText(interpreter);
    if (err == ENOENT)
      return named + ", which is not there";
    if (err == EACCES)
      return named + ", which is not executable";
    return named + ", which Linux cannot run";
  }
  if (err == ENOEXEC)
    return "not a program Linux can run (neither an executable nor a script with a #! line)";
  return std::strerror(err);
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
    failure_.clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      const int err = errno;
      failure_ = err == ENOENT ? "not found" : std::strerror(err);
      if (err == ENOENT && !DirectoryPartExists(path))
        return dos::kPathNotFound;
      return DosErrorFromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
      failure_ = "not a file";
      return dos::kAccessDenied;
    }
    if (access(path.c_str(), X_OK) != 0) {
      failure_ = "not executable";
      return dos::kAccessDenied;
    }
    if (st.st_size == 0) {
      failure_ = "empty";
      return dos::kInvalidFormat;
    }
    // A DOS program, the companion a user of the old suite has: Linux would refuse it as a format
    // it does not know, which says less.
    if (IsDosProgram(Head(path))) {
      failure_ = WhyItDidNotStart(path, ENOEXEC);
      return dos::kInvalidFormat;
    }
    return 0;
  }

  std::uint16_t Run(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) override {
    failure_.clear();
    // A child is waited for: an ignored SIGCHLD inherited from the parent would have the kernel
    // reap it unseen.
    struct sigaction childAction {};
    sigaction(SIGCHLD, nullptr, &childAction);
    if (childAction.sa_handler == SIG_IGN || (childAction.sa_flags & SA_NOCLDWAIT) != 0) {
      childAction = {};
      childAction.sa_handler = SIG_DFL;
      sigemptyset(&childAction.sa_mask);
      sigaction(SIGCHLD, &childAction, nullptr);
    }
    // The child's process group holds the terminal's foreground, so the keys that are signals
    // reach it alone; a SIGINT or SIGQUIT sent to this program is a request to end, passed on.
    const int terminal = ForegroundTerminal();
    // The companion's descendants are handed to this program when their parent ends, also one
    // that started a session of its own, so that a termination reaches them all.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t child = 0;
    const int rc = SpawnChild(path, arguments, environment, terminal, child);
    if (rc != 0) {
      TakeForeground(terminal);  // the child may have taken it before its exec failed
      failure_ = WhyItDidNotStart(path, rc);
      // A missing interpreter is no missing file.
      return rc == ENOENT ? dos::kInvalidFormat : DosErrorFromErrno(rc);
    }
    WaitForChild(child, terminal);
    return 0;
  }

  std::string LastFailure() override { return failure_; }

 private:
  std::string failure_;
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
