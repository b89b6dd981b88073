// Debian's gpsd serving one device, started by a test on a loopback port of its own
// (`gpsd -N -n -S PORT DEVICE`) and ended by its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace testsupport {

class GpsdServer {
 public:
  // Where Debian installs it; empty when it is not installed.
  static std::string Program() {
    return std::filesystem::exists("/usr/sbin/gpsd") ? "/usr/sbin/gpsd" : "";
  }

  explicit GpsdServer(const std::string& device) {
    port_ = ClosedPort();
    if (port_ > 0 && !Program().empty())
      daemon_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{Program(), "-N", "-n", "-S", std::to_string(port_), device},
          std::vector<std::string>{}, "");
  }

  int Port() const { return port_; }
  pid_t Pid() const { return daemon_ ? daemon_->Pid() : -1; }
  // What gpsd said on its output so far.
  std::string Said() const { return daemon_ ? daemon_->output : ""; }

  // Waits until gpsd hands the device's sentences on to a client (one with `text` in it).
  bool WaitUntilServing(const std::string& text, int ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (daemon_ && Clock::now() < end) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0)
        return false;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        daemon_->Read(100);  // not listening yet; also collects what it says
        continue;
      }
      const std::string watch = "?WATCH={\"enable\":true,\"nmea\":true};\n";
      send(fd, watch.data(), watch.size(), MSG_NOSIGNAL);
      std::string heard;
      while (Clock::now() < end && heard.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1)
          continue;
        char buffer[512];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        heard.append(buffer, static_cast<std::size_t>(n));
      }
      close(fd);
      if (heard.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  int port_ = -1;
  std::unique_ptr<ChildProcess> daemon_;
};

// The simulated receiver (gpssim, reporting GGA from the start, as it must under gpsd) on a
// pseudo-terminal, and gpsd serving it.
class GpsdOnSimulatedReceiver {
 public:
  explicit GpsdOnSimulatedReceiver(const std::string& gpssim)
      : sim_({gpssim, "--heard", "gga"}, {}, "") {
    sim_.Read(5000, "\n");
    device_ = sim_.output.substr(0, sim_.output.find('\n'));
    if (!device_.empty())
      gpsd_ = std::make_unique<GpsdServer>(device_);
  }
  // Waits until gpsd hands the receiver's GGA on; false (with what was said) when it does not.
  bool WaitUntilServing(int ms, std::string& said) {
    if (gpsd_ && gpsd_->Port() > 0 && gpsd_->WaitUntilServing("$GPGGA", ms))
      return true;
    said = "gpssim: " + sim_.output + (gpsd_ ? "\ngpsd: " + gpsd_->Said() : "");
    return false;
  }
  const std::string& Device() const { return device_; }
  GpsdServer& Gpsd() { return *gpsd_; }
  // What the receiver has heard, as gpssim reports it, within ms more.
  const std::string& ReceiverOutput(int ms) {
    sim_.Read(ms);
    return sim_.output;
  }

 private:
  ChildProcess sim_;
  std::string device_;
  std::unique_ptr<GpsdServer> gpsd_;
};

}  // namespace testsupport
