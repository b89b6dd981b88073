#include "platform/host/lines/holders.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/host/lines/comports.h"
#include "platform/host/lines/netline.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/runtime.h"
#include "platform/machine/textparts.h"

namespace pc {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool IsDigits(const char* text) {
  if (*text == '\0')
    return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9')
      return false;
  return true;
}

// Whether a character device is a terminal, by the kernel's list of its terminal drivers
// ("name  /dev/prefix  major  minor[-minor]  type"). Where the list cannot be read, every
// character device counts.
bool IsTerminalDevice(dev_t device) {
  std::ifstream drivers("/proc/tty/drivers");
  if (!drivers)
    return true;
  std::string name;
  std::string prefix;
  unsigned major = 0;
  std::string minors;
  std::string type;
  while (drivers >> name >> prefix >> major >> minors >> type) {
    unsigned first = 0;
    unsigned last = 0;
    const int parts = std::sscanf(minors.c_str(), "%u-%u", &first, &last);
    if (parts < 1)
      continue;
    if (parts == 1)
      last = first;
    if (major == ::major(device) && ::minor(device) >= first && ::minor(device) <= last)
      return true;
  }
  return false;
}

std::string CommandName(const std::string& procRoot, const char* pid) {
  std::ifstream comm(procRoot + "/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "a program" : name;
}

// One line of text from gpsd, up to the deadline; false when none came whole.
bool ReadLine(int fd, std::string& pending, std::string& line, SteadyClock::time_point deadline,
              bool& interrupted) {
  for (;;) {
    if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = PollUnlessTerminated(&p, 1, static_cast<int>(left));
    if (rc < 0) {
      interrupted = errno == EINTR;
      return false;
    }
    if (rc == 0)
      return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    if (n <= 0)
      return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    // gpsd's lines are short: what runs on without an end is not gpsd's answer.
    if (pending.size() > (std::size_t{1} << 20))
      return false;
  }
}

bool SameDevice(const struct stat& device, const std::string& otherPath) {
  struct stat other {};
  return ::stat(otherPath.c_str(), &other) == 0 && S_ISCHR(other.st_mode) &&
         other.st_rdev == device.st_rdev;
}

// Only a gpsd on this machine can hold a device of this machine.
bool OnThisMachine(const std::string& host) {
  if (host == "localhost")
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The gpsd to ask, and the setting that names it: the first FIXLOC_COMn that names a gpsd on
// this machine, else gpsd's usual place.
struct GpsdToAsk {
  NetworkSetting setting;
  std::string text = "gpsd";
};
GpsdToAsk FindGpsdToAsk() {
  GpsdToAsk gpsd;
  std::string error;
  ParseNetworkSetting(gpsd.text, gpsd.setting, error);
  for (int n = 1; n <= 4; ++n) {
    const std::string text = ComDeviceName(n);
    NetworkSetting setting;
    if (IsNetworkSetting(text) && ParseNetworkSetting(text, setting, error) &&
        setting.kind == NetworkKind::kGpsd && OnThisMachine(setting.host)) {
      gpsd.setting = setting;
      gpsd.text = text;
      break;
    }
  }
  return gpsd;
}

}  // namespace

std::vector<HoldingProcess> ProcessesHolding(const std::string& path, const std::string& procRoot) {
  std::vector<HoldingProcess> holders;
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode) ||
      !IsTerminalDevice(device.st_rdev))
    return holders;
  DIR* processes = ::opendir(procRoot.c_str());
  if (processes == nullptr)
    return holders;
  const std::string self = std::to_string(::getpid());
  while (const dirent* p = ::readdir(processes)) {
    if (!IsDigits(p->d_name) || self == p->d_name)
      continue;
    const std::string fdDir = procRoot + "/" + p->d_name + "/fd";
    // Another user's process, or one that has just ended: nothing to see.
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr)
      continue;
    while (const dirent* f = ::readdir(fds)) {
      // Only what is open under /dev is looked at: a file on a network file system that has
      // gone away could hold the look.
      char target[16] = "";
      struct stat open {};
      if (IsDigits(f->d_name) &&
          ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1) > 5 &&
          std::string_view(target).starts_with("/dev/") &&
          ::fstatat(::dirfd(fds), f->d_name, &open, 0) == 0 && S_ISCHR(open.st_mode) &&
          open.st_rdev == device.st_rdev) {
        holders.push_back(HoldingProcess{static_cast<pid_t>(std::stol(p->d_name)),
                                         CommandName(procRoot, p->d_name)});
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return holders;
}

std::vector<std::string> GpsdDevicePaths(std::string_view answer) {
  std::vector<std::string> paths;
  pc::ForEachPart(answer, '\n', [&paths](std::string_view line) {
    if (!line.starts_with("{\"class\":\"DEVICES\""))
      return;
    constexpr std::string_view kPath = "\"path\":\"";
    for (std::size_t p = line.find(kPath); p != std::string_view::npos; p = line.find(kPath, p)) {
      p += kPath.size();
      std::string text;
      for (; p < line.size() && line[p] != '"'; ++p) {
        if (line[p] == '\\' && p + 1 < line.size())
          ++p;  // \" \\ \/: the character itself; a path has no other escapes
        text.push_back(line[p]);
      }
      paths.push_back(std::move(text));
    }
  });
  return paths;
}

GpsdHolds AskGpsdWhetherItHolds(const std::string& host, const std::string& port,
                                const std::string& path, int timeoutMs) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0)
    return GpsdHolds::kNo;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const ConnectResult connected = ConnectStream(host, port, timeoutMs);
  if (connected.interrupted)
    return GpsdHolds::kInterrupted;
  if (connected.fd < 0)
    return GpsdHolds::kNoGpsd;
  constexpr std::string_view kAsk = "?DEVICES;\n";
  GpsdHolds result = GpsdHolds::kNoGpsd;
  if (::send(connected.fd, kAsk.data(), kAsk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
      static_cast<ssize_t>(kAsk.size())) {
    std::string pending;
    std::string line;
    bool interrupted = false;
    // Its greeting (VERSION) comes first; the answer is the DEVICES line.
    while (ReadLine(connected.fd, pending, line, deadline, interrupted)) {
      if (!line.starts_with("{\"class\":\"DEVICES\""))
        continue;
      result = GpsdHolds::kNo;
      for (const std::string& p : GpsdDevicePaths(line))
        if (p == path || SameDevice(device, p))
          result = GpsdHolds::kYes;
      break;
    }
    if (interrupted)
      result = GpsdHolds::kInterrupted;
  }
  ::close(connected.fd);
  return result;
}

std::string WhyTheDeviceIsHeld(const std::string& path, int n) {
  const std::string useGpsd = ": read it through gpsd with FIXLOC_COM" + std::to_string(n) + "=";
  const std::vector<HoldingProcess> holders = ProcessesHolding(path);
  if (!holders.empty()) {
    const HoldingProcess* named = &holders.front();
    for (const HoldingProcess& h : holders)
      if (h.name == "gpsd")
        named = &h;
    std::string why = named->name + " (process " + std::to_string(named->pid) + ")";
    if (holders.size() > 1)
      why += " and " + std::to_string(holders.size() - 1) + " other process" +
             (holders.size() > 2 ? "es" : "") + " have it open";
    else
      why += " has it open";
    if (named->name == "gpsd")
      why += useGpsd + FindGpsdToAsk().text;
    return why;
  }
  const GpsdToAsk gpsd = FindGpsdToAsk();
  switch (AskGpsdWhetherItHolds(gpsd.setting.host, gpsd.setting.port, path, kGpsdQueryTimeoutMs)) {
    case GpsdHolds::kYes:
      return "gpsd at " + gpsd.setting.host + " port " + gpsd.setting.port + " has it" + useGpsd +
             gpsd.text;
    case GpsdHolds::kInterrupted:
      HaltIfTerminationRequested();
      return {};
    case GpsdHolds::kNo:
    case GpsdHolds::kNoGpsd:
      return {};
  }
  return {};
}

}  // namespace pc
