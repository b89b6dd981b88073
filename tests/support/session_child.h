// A peer program started by a test as the leader of a session (and process group) of its own, so
// that the test can end it and everything it started by the group's id: its environment only the
// entries given, standard input /dev/null, its output and errors into a log file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

// The child's process id (-1 when fork failed).
inline pid_t StartInOwnSession(const std::string& program, const std::vector<std::string>& env,
                               const std::string& log) {
  // Everything the child needs is made before fork: other threads may hold allocator locks.
  std::vector<char*> envp;
  for (const std::string& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace testsupport
