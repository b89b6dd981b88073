#include "platform/host/process/programs.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"

extern char** environ;

namespace pc {
namespace {

// The interrupt keys go to the child while it runs: the parent ignores them meanwhile.
class InterruptKeysToChild {
 public:
  InterruptKeysToChild() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~InterruptKeysToChild() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  InterruptKeysToChild(const InterruptKeysToChild&) = delete;
  InterruptKeysToChild& operator=(const InterruptKeysToChild&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

// Starts the child with the signals a fresh program expects (default actions, none blocked).
// 0, or the host's error.
int SpawnChild(const std::string& path, std::vector<std::string> arguments,
               std::vector<std::string> environment, pid_t& child) {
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
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&defaults, s);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(&child, path.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return rc;
}

void WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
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
    const InterruptKeysToChild keys;
    pid_t child = 0;
    const int rc = SpawnChild(path, arguments, environment, child);
    if (rc != 0)
      return DosErrorFromErrno(rc);
    WaitForChild(child);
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

}  // namespace pc
