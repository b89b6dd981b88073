// fixloc looking a network receiver's host name up when the name server never answers: in a
// network and mount namespace of the test's own, where only the loopback interface exists and
// /etc/resolv.conf names a name server the test plays on 127.0.0.1 that takes every query and
// answers none. The look-up and the connect end within their 2 s together, and a termination
// signal ends the wait at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kOpenFailure =
    std::string(14, ' ') + "There is a problem opening the serial port.  Try again.\n";

// Sends one message on a socket, with a descriptor beside it when fd >= 0 (system calls only:
// it runs in the child).
void SendWithDescriptor(int channel, const char* text, int fd) {
  iovec part{const_cast<char*>(text), std::strlen(text) + 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  (void)sendmsg(channel, &message, MSG_NOSIGNAL);
}

// Writes text to a file of /proc (system calls only).
bool WriteProcFile(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const auto size = static_cast<ssize_t>(std::strlen(text));
  const bool ok = write(fd, text, static_cast<std::size_t>(size)) == size;
  close(fd);
  return ok;
}

// Puts the calling process (the child, before the program starts) into a network and mount
// namespace of its own, as root or, for an ordinary user, in a user namespace of its own too;
// brings its loopback interface up, lays resolvConf over /etc/resolv.conf, and binds the silent
// name server's socket (port 53 of 127.0.0.1 in this namespace: nothing else can be there).
// Hands that socket to the test over channel, or a message saying which step failed.
class PrivateNetwork {
 public:
  PrivateNetwork(std::string resolvConf, int channel) : resolvConf_(std::move(resolvConf)) {
    channel_ = channel;
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    uidMap_ = "0 " + uid + " 1\n";
    gidMap_ = "0 " + gid + " 1\n";
  }

  void operator()() const {
    auto fail = [this](const char* step) {
      SendWithDescriptor(channel_, step, -1);
      _exit(120);
    };
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      if (geteuid() == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
        fail("unshare: namespaces are not available here");
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", uidMap_.c_str()) ||
          !WriteProcFile("/proc/self/gid_map", gidMap_.c_str()))
        fail("the user namespace's identity map cannot be written");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      fail("the mounts cannot be made private");
    if (mount(resolvConf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      fail("/etc/resolv.conf cannot be replaced (is there one?)");
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::memcpy(loopback.ifr_name, "lo", 3);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &loopback) != 0)
      fail("no loopback interface");
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &loopback) != 0)
      fail("the loopback interface cannot be brought up");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(53);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      fail("the name server's port cannot be bound");
    SendWithDescriptor(channel_, "", s);
    close(s);
  }

 private:
  std::string resolvConf_;
  int channel_ = -1;
  std::string uidMap_;
  std::string gidMap_;
};

// What the child said: the silent server's socket, or why the namespace could not be made.
int ReceiveDescriptor(int channel, std::string& why) {
  char text[256] = {};
  iovec part{text, sizeof text - 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  pollfd p{channel, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1 || recvmsg(channel, &message, MSG_CMSG_CLOEXEC) <= 0) {
    why = "the child said nothing";
    return -1;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      return fd;
    }
  }
  why = text;
  return -1;
}

struct LookupCase {
  const char* name;
  std::string setting;
  std::string asked;  // the name as a DNS query carries it
  int signal;         // 0: none, the bound ends the wait
  int exitCode;
  std::string error;  // the line on standard error, empty for none
};

TEST(FixlocLookup, ANameServerThatNeverAnswersHoldsFixlocNoLongerThanTheBound) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  const std::string receiver(
      "\x08receiver\x07"
      "example",
      17);
  const std::string gpsd(
      "\x04gpsd\x07"
      "example",
      13);
  const LookupCase cases[] = {
      {"bound, tcp", "tcp:receiver.example:10110", receiver, 0, 0,
       "fixloc: cannot connect to NMEA server at receiver.example port 10110: the name server "
       "gave no answer within 2 s\n"},
      {"bound, gpsd", "gpsd:gpsd.example", gpsd, 0, 0,
       "fixloc: cannot connect to gpsd at gpsd.example port 2947: the name server gave no "
       "answer within 2 s\n"},
      {"SIGTERM", "tcp:receiver.example:10110", receiver, SIGTERM, 128 + SIGTERM, ""},
      {"SIGHUP", "gpsd:gpsd.example", gpsd, SIGHUP, 128 + SIGHUP, ""},
      {"SIGINT", "tcp:receiver.example:10110", receiver, SIGINT, 128 + SIGINT, ""},
  };
  testsupport::TempDir dir("/tmp", "fixloc-lookup");
  ASSERT_FALSE(dir.path().empty());
  testsupport::WriteFileBytes(dir / "resolv.conf", "nameserver 127.0.0.1\n");
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
    const PrivateNetwork inNamespace((dir / "resolv.conf").string(), channel[1]);
    const auto start = Clock::now();
    ChildProcess fixloc({kFixloc, "/D", "/W"}, {"FIXLOC_COM1=" + c.setting}, dir.path().string(),
                        true, false, [&inNamespace] { inNamespace(); });
    close(channel[1]);
    std::string why;
    const int server = ReceiveDescriptor(channel[0], why);
    close(channel[0]);
    if (server < 0)
      fixloc.Finish(5000);
    RequireOrSkip(server >= 0, "no private network namespace: " + why);

    // The resolver asks the silent server, so the wait is the name server's.
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "fixloc asked no name server";
    char query[512];
    const ssize_t n = recv(server, query, sizeof query, 0);
    ASSERT_GT(n, 12);
    EXPECT_NE(std::string(query, static_cast<std::size_t>(n)).find(c.asked), std::string::npos);

    const auto asked = Clock::now();
    if (c.signal != 0) {
      kill(fixloc.Pid(), c.signal);
      EXPECT_EQ(fixloc.Finish(30000), c.exitCode);
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0)
          << "the signal did not end the wait at once";
    } else {
      // The screen says so as soon as the wait has ended (and waits its own while before the
      // program ends).
      fixloc.Read(30000, kOpenFailure);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      EXPECT_LT(seconds, 3.0) << "2 s, and a little for a busy machine to start the program";
      EXPECT_NE(fixloc.output.find(kOpenFailure), std::string::npos) << fixloc.output;
      EXPECT_EQ(fixloc.Finish(30000), c.exitCode);
    }
    close(server);
    EXPECT_EQ(fixloc.errors, c.error);
    EXPECT_FALSE(fs::exists(dir / "VHFQTH.DAT"));
  }
}

}  // namespace
