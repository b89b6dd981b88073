// A pseudo-terminal pair whose master a test keeps: the slave stands in for a serial device or a
// terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testsupport {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      slave_ = ptsname(master_);
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  int Master() const { return master_; }
  const std::string& Slave() const { return slave_; }
  // The far end hangs up.
  void CloseMaster() {
    if (master_ >= 0)
      close(master_);
    master_ = -1;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  // Reads until `want` characters have come or the slave side has been silent for `ms`.
  std::string ReadMaster(std::size_t want, int ms = 2000) const {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    while (out.size() < want && poll(&p, 1, ms) == 1) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0)
        break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads what fixloc sends until `text` has come or `ms` have passed.
  bool WaitFor(const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{master_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0)
        return false;
      char buffer[256];
      const ssize_t n = (p.revents & POLLIN) != 0 ? read(master_, buffer, sizeof buffer) : 0;
      if (n > 0)
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::string received_;
};

}  // namespace testsupport
