// For tests of refused permissions: root may read and write everything, so a forked child (an
// EXPECT_EXIT body) gives root up before it meets the permission.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// The user and group root becomes: nobody.
inline uid_t UnprivilegedUid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}
inline gid_t UnprivilegedGid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_gid : 65534;
}

// Makes this process the user nobody (with no supplementary groups) when it runs as root; an
// ordinary user stays who it is. False when root could not be given up.
inline bool DropToUnprivilegedUser() {
  if (::geteuid() != 0)
    return true;
  const uid_t uid = UnprivilegedUid();
  const gid_t gid = UnprivilegedGid();
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
    return false;
  return ::geteuid() != 0 && ::setuid(0) != 0;  // and root cannot be taken back
}

// Runs work in a forked child that first gives root up; returns what work returned, or
// "child failed: ..." when the child could not give root up or did not end normally. Whatever work
// needs from the file system must be open to that user.
inline std::string RunUnprivileged(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0)
    return "child failed: pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "child failed: fork";
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (!DropToUnprivilegedUser())
      ::_exit(3);
    const std::string out = work();
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0)
        ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status);
  return out;
}

// Where to make a directory that an unprivileged child must reach and run programs from: the
// preferred place (the build tree, as /tmp may forbid running programs) when every directory
// above it lets other users through, else /tmp (a build tree in root's home is out of reach).
inline std::filesystem::path UnprivilegedReachable(const std::filesystem::path& preferred) {
  for (std::filesystem::path p = preferred;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return "/tmp";
    if (p == p.root_path() || p.empty())
      return preferred;
  }
}

}  // namespace testsupport
