// For tests of refused permissions: root may read and write everything, so a forked child (an
// EXPECT_EXIT body) gives root up before it meets the permission.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {

// Makes this process the user nobody (with no supplementary groups) when it runs as root; an
// ordinary user stays who it is. False when root could not be given up.
inline bool DropToUnprivilegedUser() {
  if (::geteuid() != 0)
    return true;
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
    return false;
  return ::geteuid() != 0 && ::setuid(0) != 0;  // and root cannot be taken back
}

}  // namespace testsupport
