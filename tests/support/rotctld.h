// Debian's rotctld with hamlib's dummy rotator (`rotctld -m 1 -T 127.0.0.1 -t PORT`), started by
// a test on a loopback port of its own and ended by its process id, and a small proxy in front
// of it that logs every command and answer and can answer "P" itself with an error, or "p" with a
// position the rotator is stuck at.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace testsupport {

inline double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    return fd;
  if (fd >= 0)
    close(fd);
  return -1;
}

// One line (without its end) from fd within ms; false on a time-out or the end.
inline bool ReadLineFrom(int fd, std::string& pending, std::string& line, int ms) {
  const double end = SteadySeconds() + ms / 1000.0;
  for (;;) {
    if (const std::size_t nl = pending.find('\n'); nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    const int left = static_cast<int>((end - SteadySeconds()) * 1000);
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1)
      return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

class RotctldServer {
 public:
  static std::string Program() {
    return std::filesystem::exists("/usr/bin/rotctld") ? "/usr/bin/rotctld" : "";
  }

  // extra: more arguments, such as {"-C", "min_az=0,max_az=360"}.
  explicit RotctldServer(std::vector<std::string> extra = {}) : extra_(std::move(extra)) {
    port_ = ClosedPort();
    Start();
  }

  int Port() const { return port_; }
  pid_t Pid() const { return daemon_ ? daemon_->Pid() : -1; }

  // Starts it again on the same port (after Kill).
  bool Start() {
    if (port_ <= 0 || Program().empty())
      return false;
    std::vector<std::string> argv = {
        Program(), "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)};
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    daemon_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, "");
    return WaitUntilListening(5000);
  }
  void Kill() {
    if (daemon_)
      daemon_->Kill(SIGKILL);
    daemon_.reset();
  }
  void Signal(int sig) {
    if (daemon_)
      kill(daemon_->Pid(), sig);
  }

  bool WaitUntilListening(int ms) {
    const double end = SteadySeconds() + ms / 1000.0;
    while (SteadySeconds() < end) {
      if (const int fd = ConnectLoopback(port_); fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Moves the dummy rotator there and waits until it reads so (it turns about 6 deg/s). A
  // rotctld that has only just started may refuse the first command: it is asked again.
  bool MoveTo(double azDeg, double elDeg, int ms = 120000) {
    const double end = SteadySeconds() + ms / 1000.0;
    char command[64];
    std::snprintf(command, sizeof command, "P %.2f %.2f\n", azDeg, elDeg);
    int fd = -1;
    std::string pending, line;
    for (int tries = 0; tries < 20 && line != "RPRT 0"; ++tries) {
      if (fd >= 0)
        close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(tries == 0 ? 0 : 100));
      pending.clear();
      line.clear();
      fd = ConnectLoopback(port_);
      if (fd >= 0 && send(fd, command, strlen(command), MSG_NOSIGNAL) > 0)
        ReadLineFrom(fd, pending, line, 2000);
    }
    bool there = line == "RPRT 0";
    while (there && SteadySeconds() < end) {
      std::string az, el;
      if (send(fd, "p\n", 2, MSG_NOSIGNAL) != 2 || !ReadLineFrom(fd, pending, az, 2000) ||
          !ReadLineFrom(fd, pending, el, 2000)) {
        there = false;
        break;
      }
      if (std::abs(std::stod(az) - azDeg) < 0.01 && std::abs(std::stod(el) - elDeg) < 0.01)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (fd >= 0)
      close(fd);
    return there && SteadySeconds() < end;
  }

 private:
  std::vector<std::string> extra_;
  int port_ = -1;
  std::unique_ptr<ChildProcess> daemon_;
};

// Between a client and rotctld: each command line the client sends is logged with the moment
// and the connection it came on, and what rotctld answers to it. With RefuseSetPosition every
// "P" is answered "RPRT -1" (hamlib's "Invalid parameter") by the proxy itself. A connection
// whose upstream cannot be reached is closed at once, as a rotctld that went away would be seen.
class LoggingProxy {
 public:
  struct Entry {
    double steady = 0;
    int connection = 0;
    std::string command;
    std::string answer;
  };

  // Listens on listenPort (0: one the kernel picks) from now on.
  explicit LoggingProxy(int upstreamPort, int listenPort = 0) : upstream_(upstreamPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      if (fd >= 0)
        close(fd);
      return;
    }
    listen_ = fd;
    port_ = ntohs(a.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoggingProxy() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (const int fd : {listen_, stop_[0], stop_[1]})
      if (fd >= 0)
        close(fd);
  }
  LoggingProxy(const LoggingProxy&) = delete;
  LoggingProxy& operator=(const LoggingProxy&) = delete;

  int Port() const { return port_; }
  void RefuseSetPosition(bool refuse) { refuse_ = refuse; }
  // A rotator stuck there: "p" is answered with this position by the proxy itself.
  void AnswerPositionWith(const std::string& azEl) {
    std::lock_guard<std::mutex> lock(mutex_);
    stuckAt_ = azEl;
  }
  std::vector<Entry> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // The moments connections were accepted.
  std::vector<double> Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    int number = 0;
    std::string fromClient;
  };

  void Serve() {
    std::vector<Pair> pairs;
    int count = 0;
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) <= 0)
        continue;
      if (fds[0].revents != 0)
        break;
      // The connections polled first; one accepted now is polled the next time round.
      std::vector<Pair> kept;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        bool open = true;
        if (fds[2 + 2 * i].revents != 0)
          open = FromClient(p);
        if (open && fds[3 + 2 * i].revents != 0)
          open = FromServer(p);
        if (open) {
          kept.push_back(p);
        } else {
          close(p.client);
          close(p.server);
        }
      }
      pairs = kept;
      if (fds[1].revents != 0) {
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            accepted_.push_back(SteadySeconds());
          }
          const int server = ConnectLoopback(upstream_);
          if (server < 0)
            close(client);
          else
            pairs.push_back({client, server, ++count, ""});
        }
      }
    }
    for (const Pair& p : pairs) {
      close(p.client);
      close(p.server);
    }
  }

  bool FromClient(Pair& p) {
    char buffer[4096];
    const ssize_t n = recv(p.client, buffer, sizeof buffer, 0);
    if (n <= 0)
      return false;
    p.fromClient.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = p.fromClient.find('\n')) != std::string::npos;) {
      const std::string line = p.fromClient.substr(0, nl);
      p.fromClient.erase(0, nl + 1);
      std::string own;  // the proxy's own answer, if any
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refuse_ && line.rfind("P ", 0) == 0)
          own = "RPRT -1\n";
        else if (!stuckAt_.empty() && line == "p")
          own = stuckAt_;
        log_.push_back({SteadySeconds(), p.number, line, own});
      }
      const std::string out = own.empty() ? line + "\n" : own;
      if (send(own.empty() ? p.server : p.client, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
        return false;
    }
    return true;
  }

  bool FromServer(Pair& p) {
    char buffer[4096];
    const ssize_t n = recv(p.server, buffer, sizeof buffer, 0);
    if (n <= 0)
      return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto e = log_.rbegin(); e != log_.rend(); ++e) {
        if (e->connection == p.number) {
          e->answer.append(buffer, static_cast<std::size_t>(n));
          break;
        }
      }
    }
    return send(p.client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
  }

  int upstream_;
  int listen_ = -1;
  int port_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<bool> refuse_ = false;
  std::mutex mutex_;
  std::string stuckAt_;
  std::vector<Entry> log_;
  std::vector<double> accepted_;
  std::thread thread_;
};

}  // namespace testsupport
