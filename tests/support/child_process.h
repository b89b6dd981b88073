// A program started by a test: its standard output (and standard error, together or apart) in
// pipes, its input /dev/null, ended by its process id when the test is done with it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // The child gets the test's environment without any FIXLOC_COMn (a developer's own setting must
  // not reach it), with env ("NAME=VALUE" each) put over it (an entry "NAME=" empties it), and
  // runs in dir (unless empty). With
  // separateErrors its standard error goes to `errors` instead of `output`. With unprivileged a
  // test running as root starts the program as the user nobody, without supplementary groups.
  // inChild, when given, runs in the child just before the program starts (to put it in a
  // namespace of its own, say); it may only make system calls, and ends the child with _exit
  // when it fails.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& dir, bool separateErrors = false, bool unprivileged = false,
               const std::function<void()>& inChild = {}) {
    // Everything the child needs is made before fork: other threads may hold allocator locks.
    std::vector<std::string> environment;
    // A name given twice would leave the child the test's own value: getenv finds the first.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = entry.substr(0, 10) == "FIXLOC_COM";
      for (const std::string& extra : env)
        replaced = replaced || nameOf(entry) == nameOf(extra);
      if (!replaced)
        environment.emplace_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool dropRoot = unprivileged && geteuid() == 0;
    const passwd* nobody = dropRoot ? getpwnam("nobody") : nullptr;
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    int out[2];
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0)
      return;
    if (separateErrors && pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);  // only its copy on 0 stays
      dup2(devNull, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(separateErrors ? err[1] : out[1], STDERR_FILENO);
      if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(126);
      if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(125);
      if (inChild)
        inChild();
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    if (separateErrors) {
      close(err[1]);
      errFd_ = err[0];
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (fd_ >= 0)
      close(fd_);
    if (errFd_ >= 0)
      close(errFd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() { return pid_ > 0 && status_ < 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  void Kill(int signal) {
    if (Running())
      kill(pid_, signal);
  }

  // Reads what is there within `ms`; stops early once `until` has been seen in the output, or
  // when the child has closed its output.
  void Read(int ms, const std::string& until = {}) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (fd_ >= 0 && (until.empty() || output.find(until) == std::string::npos)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0)
        break;
      pollfd p[2] = {{fd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
      if (poll(p, errFd_ >= 0 ? 2 : 1, static_cast<int>(left)) <= 0)
        continue;
      if (p[1].revents != 0)
        ReadInto(errFd_, errors);
      if (p[0].revents != 0)
        ReadInto(fd_, output);
    }
    // What standard error still holds once the output has ended.
    while (fd_ < 0 && errFd_ >= 0) {
      pollfd p{errFd_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0)
        break;
      ReadInto(errFd_, errors);
    }
  }
  // Reads to the end of the output and waits for the exit; returns the exit code (-1 on a signal
  // or after the time limit).
  int Finish(int ms) {
    Read(ms, "\x04never");
    if (status_ < 0) {
      const auto end = Clock::now() + std::chrono::milliseconds(1000);
      while (Clock::now() < end && waitpid(pid_, &status_, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (status_ < 0) {
        kill(pid_, SIGKILL);
        Wait();
        return -1;
      }
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string output;
  std::string errors;  // only with separateErrors

 private:
  using Clock = std::chrono::steady_clock;
  void Wait() { waitpid(pid_, &status_, 0); }
  // One read; at the end of the stream the descriptor is closed.
  static void ReadInto(int& fd, std::string& text) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    close(fd);
    fd = -1;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  int errFd_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
