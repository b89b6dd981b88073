// A crash gives the terminal back: a child process guards a pseudo-terminal it has put into raw
// mode, then dies; the terminal's modes and the reset text are looked at from outside.
#include "platform/host/terminal/crashguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Owns both ends of a pseudo-terminal. A failed step leaves slave at -1, which the test checks
// before using it, and the destructor closes just what was opened.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after the master has been granted and unlocked.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
      return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0)
      ::close(slave);
    if (master >= 0)
      ::close(master);
  }
  // What the child wrote to the terminal (all that is there now).
  std::string Drain() const {
    std::string out;
    char buffer[512];
    pollfd pfd{master, POLLIN, 0};
    // A zero timeout makes poll return at once when nothing is waiting, so an empty terminal gives
    // "" instead of blocking in read.
    while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0)
        break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  int master = -1;
  int slave = -1;
};

// Compares the flag words and control characters one by one; line speeds are left out.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Deeper than any stack: the limit is what ends it.
int Recurse(int depth) {
  // Volatile, and read again after the call returns, so that every level keeps its own frame of a
  // kilobyte on the stack.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  // Counting up from 0 doesn't get here before the stack runs out.
  if (depth == -1)
    return 0;
  return Recurse(depth + 1) + frame[0];
}

// Causes a genuine memory fault, where the raised signals are merely sent.
void WriteReadOnlyPage() {
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

enum class Crash { kRaise, kReadOnlyPage, kStackOverflow, kAbort };

struct CrashCase {
  const char* name;
  Crash how;
  int signal;
  bool guarded;  // false: guarded, then given back before the crash
};

TEST(CrashGuard, RestoresTheTerminalAndDiesOfTheSignal) {
  const CrashCase cases[] = {
    {"SIGSEGV raised", Crash::kRaise, SIGSEGV, true},
    {"SIGBUS raised", Crash::kRaise, SIGBUS, true},
    {"SIGFPE raised", Crash::kRaise, SIGFPE, true},
    {"SIGILL raised", Crash::kRaise, SIGILL, true},
    {"abort()", Crash::kAbort, SIGABRT, true},
    {"write to a read-only page", Crash::kReadOnlyPage, SIGSEGV, true},
#if !defined(__SANITIZE_ADDRESS__)
    {"stack overflow", Crash::kStackOverflow, SIGSEGV, true},
#endif
    {"terminal given back before", Crash::kRaise, SIGSEGV, false},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(pty.slave, &cooked), 0);
    termios raw = cooked;
    ::cfmakeraw(&raw);
    // If raw and cooked were equal, the comparison after the crash could not tell restored modes
    // from untouched ones.
    ASSERT_FALSE(SameModes(raw, cooked));

    // Each case dies in its own child, so the test process lives on to look at the terminal.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // These crashes are intended, so they leave no core files.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::tcsetattr(pty.slave, TCSANOW, &raw);
      // Receives the modes from before raw mode, which are the ones a crash must bring back.
      pc::GuardTerminal(pty.slave, cooked, "\x1b[0m\x1b[?25h\x1b[?1049l");
      if (!c.guarded)
        pc::UnguardTerminal();
      switch (c.how) {
        case Crash::kRaise:
          ::raise(c.signal);
          break;
        case Crash::kAbort:
          std::abort();
        case Crash::kReadOnlyPage:
          WriteReadOnlyPage();
          break;
        case Crash::kStackOverflow:
          // Passing the result on keeps the recursion in use.
          std::_Exit(Recurse(0));
      }
      std::_Exit(0);  // survived the crash: wrong
    }
    int status = 0;
    // Once the child has been reaped, its last writes and mode changes are done and can be
    // examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exits normally, even with status 0, fails here: the guard must still let the
    // signal kill it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    // Without the guard nothing may touch the terminal: it stays raw and no reset text arrives.
    EXPECT_TRUE(SameModes(after, c.guarded ? cooked : raw));
    EXPECT_EQ(pty.Drain(), c.guarded ? "\x1b[0m\x1b[?25h\x1b[?1049l" : "");
  }
}

}  // namespace
