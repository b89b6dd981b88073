#include "platform/host/lines/holders.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "platform/host/lines/netline.h"
#include "platform/host/lines/portsettings.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"
#include "platform/machine/textparts.h"

namespace pc {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path under the proc root: a process's number and what follows it ("/fd", "/comm").
using PidPath = std::array<char, NAME_MAX + 8>;
PidPath UnderPid(std::string_view pid, std::string_view tail) {
  PidPath path{};
  const std::size_t n = std::min(pid.size(), path.size() - tail.size() - 1);
  std::memcpy(path.data(), pid.data(), n);
  std::memcpy(path.data() + n, tail.data(), tail.size());
  return path;
}

// The whole of a small file of the kernel's, read without streams; false where it cannot be
// opened.
bool ReadSmallFile(int dir, const char* name, std::string& text) {
  text.clear();
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next word of text (a run without blanks), taken off its front; empty at the end.
std::string_view NextWord(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start]))
    ++start;
  std::size_t end = start;
  while (end < text.size() && !IsBlank(text[end]))
    ++end;
  const std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// The number at the front of text, taken off it; false where none is there.
bool TakeNumber(std::string_view& text, unsigned& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc())
    return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// Whether a character device is a terminal, by the kernel's list of its terminal drivers
// ("name  /dev/prefix  major  minor[-minor]  type"). Where the list cannot be read, every
// character device counts.
bool IsTerminalDevice(dev_t device) {
  std::string drivers;
  if (!ReadSmallFile(AT_FDCWD, "/proc/tty/drivers", drivers))
    return true;
  std::string_view rest = drivers;
  for (;;) {
    NextWord(rest);  // the driver's name
    NextWord(rest);  // its devices' prefix
    std::string_view majorWord = NextWord(rest);
    std::string_view minors = NextWord(rest);
    const std::string_view type = NextWord(rest);
    unsigned major = 0;
    if (type.empty() || !TakeNumber(majorWord, major) || !majorWord.empty())
      return false;
    unsigned first = 0;
    if (!TakeNumber(minors, first))
      continue;
    unsigned last = first;
    if (minors.starts_with('-')) {
      minors.remove_prefix(1);
      if (!TakeNumber(minors, last))
        last = first;
    }
    if (major == ::major(device) && ::minor(device) >= first && ::minor(device) <= last)
      return true;
  }
}

// The largest entry the kernel's directory listing can hold: a name of NAME_MAX characters.
constexpr std::size_t kLargestEntry = sizeof(dirent64);

// Room for the listing of a directory of some thousand open files in one call, and for the
// first call on each: a process's first 70 or so.
constexpr std::size_t kListingBytes = 32768;
constexpr std::size_t kFirstListingBytes = 2048;

// Calls visit(name) for each entry of the directory fd until it returns true (then true).
// The kernel fills the buffer while the next entry fits; when the entries of a directory whose
// number is known (expected, -1 where it is not) have all come and there is room for one more,
// the listing is at its end and need not be asked for once more. (A signal can end a call early,
// so the room alone proves nothing.)
template <typename Visit>
bool AnyEntry(int fd, std::span<char> buffer, long long expected, Visit visit) {
  long long seen = 0;
  // The first call asks for no more than most processes have: the rest of a long list is not
  // read where its first entries settle the question (the device found, the process hidden).
  std::span<char> room = buffer.first(std::min(buffer.size(), kFirstListingBytes));
  for (;;) {
    const ssize_t n = ::getdents64(fd, room.data(), room.size());
    if (n <= 0)
      return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      dirent64 entry;
      std::memcpy(&entry, room.data() + at, offsetof(dirent64, d_name));
      const char* name = room.data() + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (!IsDigits(name))
        continue;
      ++seen;
      if (visit(name))
        return true;
    }
    if (seen == expected && room.size() - static_cast<std::size_t>(n) >= kLargestEntry)
      return false;
    room = buffer;
  }
}

// Whether the proc file system under dir says how many files a process has open (the size of
// its fd/ directory, since Linux 6.2): checked on this process's own, against its listing.
bool CountsOpenFiles(int dir, std::string_view self, std::span<char> buffer) {
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
    return false;
  const int fds = ::openat(dir, UnderPid(self, "/fd").data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0)
    return false;
  struct stat counted {};
  long long listed = 0;
  const bool ok = ::fstat(fds, &counted) == 0 && counted.st_size > 0 &&
                  !AnyEntry(fds, buffer, -1,
                            [&listed](const char*) {
                              ++listed;
                              return false;
                            }) &&
                  listed == counted.st_size;
  ::close(fds);
  return ok;
}

std::string CommandName(int procRoot, std::string_view pid) {
  std::string name;
  ReadSmallFile(procRoot, UnderPid(pid, "/comm").data(), name);
  name.resize(std::min(name.size(), name.find('\n')));
  return name.empty() ? "a program" : name;
}

// The device asked about: its number and, for the slave of a pseudo-terminal, the devpts mount it
// lives in and its index there (what the master's fdinfo names as tty-index).
struct Device {
  dev_t number = 0;
  bool ptySlave = false;
  dev_t ptyMount = 0;
  unsigned ptyIndex = 0;
};

// The master multiplexer's number (/dev/ptmx, /dev/pts/ptmx).
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

// What a descriptor of a process leads to, from the kernel's own inode (the magic link followed),
// so that the device is found under any name, a bind mount's included. AT_STATX_DONT_SYNC: a file
// on a network file system that has gone away answers from what is cached instead of holding the
// look. Errors are errno values (EACCES: the process keeps where its descriptors lead to itself).
int DescribeDescriptor(int fds, const char* name, struct statx& what) {
  if (::statx(fds, name, AT_STATX_DONT_SYNC, STATX_TYPE, &what) != 0)
    return errno;
  return 0;
}

dev_t DeviceOf(const struct statx& what) {
  return makedev(what.stx_rdev_major, what.stx_rdev_minor);
}

// The value of a "key:\tvalue" line of a descriptor's fdinfo; false where there is none.
bool FdInfoNumber(std::string_view info, std::string_view key, unsigned long long& value,
                  int base) {
  bool found = false;
  pc::ForEachPart(info, '\n', [&](std::string_view line) {
    if (found || !line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
      return;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && IsBlank(line.front()))
      line.remove_prefix(1);
    found = std::from_chars(line.data(), line.data() + line.size(), value, base).ec == std::errc();
  });
  return found;
}

// Whether descriptor name of process pid (its fd/ open as fds) can read or write: one opened with
// O_PATH only names the file. Where its fdinfo cannot be read, it counts.
bool CanReadOrWrite(int procRoot, std::string_view pid, const char* name) {
  std::string info;
  const PidPath infoPath = UnderPid(pid, "/fdinfo/");
  std::string path(infoPath.data());
  path += name;
  unsigned long long flags = 0;
  return !ReadSmallFile(procRoot, path.c_str(), info) || !FdInfoNumber(info, "flags", flags, 8) ||
         (flags & O_PATH) == 0;
}

// Whether the ptmx descriptor name of process pid is the master of the device's pseudo-terminal:
// its tty-index is the slave's, in the same devpts mount (the ptmx inode's own, or, for
// /dev/ptmx, the pts directory beside it, as the kernel finds it).
bool IsMasterOf(int procRoot, int fds, std::string_view pid, const char* name,
                const struct statx& what, const Device& device) {
  std::string info;
  std::string infoPath(UnderPid(pid, "/fdinfo/").data());
  infoPath += name;
  unsigned long long index = 0;
  if (!ReadSmallFile(procRoot, infoPath.c_str(), info) ||
      !FdInfoNumber(info, "tty-index", index, 10) || index != device.ptyIndex)
    return false;
  if (makedev(what.stx_dev_major, what.stx_dev_minor) == device.ptyMount)
    return true;
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(fds, name, target, sizeof target - 1);
  if (length <= 0 || target[0] != '/')
    return false;
  std::string_view opened(target, static_cast<std::size_t>(length));
  opened = opened.substr(0, opened.rfind('/'));
  std::string pts(UnderPid(pid, "/root").data());
  pts.append(opened).append("/pts");
  struct stat mount {};
  return ::fstatat(procRoot, pts.c_str(), &mount, 0) == 0 && mount.st_dev == device.ptyMount;
}

enum class Holds { kNo, kYes, kIsTheOtherEnd };

// Whether the process pid (its fd/ directory open as fds) holds the device: a descriptor on it
// that can read or write, and not the pseudo-terminal's own master (that process is the device's
// other end, a simulator say, not a competing reader). A process that hides its descriptors holds
// nothing that can be seen.
template <typename List>
Holds ProcessHolds(int procRoot, int fds, std::string_view pid, const Device& device, List list) {
  bool holds = false;
  // Its ptmx descriptors, looked into only where it holds the slave.
  std::vector<std::pair<std::string, struct statx>> masters;
  list([&](const char* name) {
    struct statx what {};
    const int error = DescribeDescriptor(fds, name, what);
    if (error == EACCES)
      return true;  // holds for every descriptor of the process
    if (error != 0 || !S_ISCHR(what.stx_mode))
      return false;
    if (DeviceOf(what) == device.number &&
        (!device.ptySlave || makedev(what.stx_dev_major, what.stx_dev_minor) == device.ptyMount))
      holds = holds || CanReadOrWrite(procRoot, pid, name);
    else if (device.ptySlave && what.stx_rdev_major == kPtmxMajor &&
             what.stx_rdev_minor == kPtmxMinor)
      masters.emplace_back(name, what);
    // Settled once it holds the device, unless it may be a pseudo-terminal's other end.
    return holds && !device.ptySlave;
  });
  if (!holds)
    return Holds::kNo;
  for (const auto& [name, what] : masters)
    if (IsMasterOf(procRoot, fds, pid, name.c_str(), what, device))
      return Holds::kIsTheOtherEnd;
  return Holds::kYes;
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

// A TCP port a process listens on, and how a setting names the address ("" for this machine's
// usual one, 127.0.0.1, which a listener on every address or on 127.x takes too).
struct Listening {
  std::string host;
  unsigned port = 0;
};

// The TCP ports the process pid listens on, from its sockets' inodes and its network
// namespace's tables.
std::vector<Listening> ListeningPorts(const std::string& procRoot, std::string_view pid) {
  std::vector<Listening> found;
  std::vector<unsigned long long> sockets;
  const std::string base = procRoot + "/" + std::string(pid);
  const int fds = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0)
    return found;
  std::array<char, kFirstListingBytes> buffer;
  AnyEntry(fds, buffer, -1, [fds, &sockets](const char* name) {
    struct statx what {};
    if (DescribeDescriptor(fds, name, what) == 0 && S_ISSOCK(what.stx_mode))
      sockets.push_back(what.stx_ino);
    return false;
  });
  ::close(fds);
  for (const bool v6 : {false, true}) {
    std::string table;
    if (!ReadSmallFile(AT_FDCWD, (base + (v6 ? "/net/tcp6" : "/net/tcp")).c_str(), table))
      continue;
    // "sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode ...", in hex.
    pc::ForEachPart(table, '\n', [&](std::string_view line) {
      std::string_view words[10];
      for (std::string_view& w : words)
        w = NextWord(line);
      const std::size_t colon = words[1].find(':');
      unsigned long long inode = 0;
      unsigned port = 0;
      if (words[3] != "0A" || colon == std::string_view::npos ||
          std::from_chars(words[9].data(), words[9].data() + words[9].size(), inode).ec !=
              std::errc() ||
          std::find(sockets.begin(), sockets.end(), inode) == sockets.end() ||
          std::from_chars(words[1].data() + colon + 1, words[1].data() + words[1].size(), port, 16)
                  .ec != std::errc())
        return;
      const std::string_view address = words[1].substr(0, colon);
      const bool any = address.find_first_not_of('0') == std::string_view::npos;
      // 127.x.x.x is 7F in the address's last byte (the table is in host order, little-endian).
      if (any || (!v6 && address.ends_with("7F")))
        found.push_back({"", port});
      else if (v6 && address == "00000000000000000000000001000000")
        found.push_back({"[::1]", port});
    });
  }
  return found;
}

// The setting that reads through the gpsd process pid: the one gpsd names (configured) where gpsd
// listens there or where its ports cannot be seen, else gpsd's usual port if it is among them,
// else the first it listens on.
std::string SettingForGpsd(pid_t pid, const GpsdToAsk& configured) {
  const std::vector<Listening> ports = ListeningPorts("/proc", std::to_string(pid));
  const auto at = [&ports](const std::string& port) {
    return std::find_if(ports.begin(), ports.end(),
                        [&port](const Listening& l) { return std::to_string(l.port) == port; });
  };
  if (ports.empty() || at(configured.setting.port) != ports.end())
    return configured.text;
  NetworkSetting usual;
  std::string error;
  if (ParseNetworkSetting("gpsd", usual, error) && at(usual.port) != ports.end())
    return "gpsd";
  const auto best =
      std::find_if(ports.begin(), ports.end(), [](const Listening& l) { return l.host.empty(); });
  const Listening& l = best != ports.end() ? *best : ports.front();
  return "gpsd:" + l.host + ":" + std::to_string(l.port);
}

}  // namespace

std::vector<HoldingProcess> ProcessesHolding(const std::string& path, const std::string& procRoot) {
  std::vector<HoldingProcess> holders;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !IsTerminalDevice(st.st_rdev))
    return holders;
  Device device;
  device.number = st.st_rdev;
  if (struct statfs fs{}; ::statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC) {
    device.ptySlave = true;
    device.ptyMount = st.st_dev;
    device.ptyIndex = ::minor(st.st_rdev) + (::major(st.st_rdev) - 136) * 256;
  }
  DIR* processes = ::opendir(procRoot.c_str());
  if (processes == nullptr)
    return holders;
  const int root = ::dirfd(processes);
  char selfText[16];
  const std::string_view self(selfText,
                              std::to_chars(selfText, selfText + sizeof selfText, ::getpid()).ptr);
  const std::unique_ptr<char[]> listing(new char[kListingBytes]);
  const std::span<char> buffer(listing.get(), kListingBytes);
  const bool counted = CountsOpenFiles(root, self, buffer);
  while (const dirent* p = ::readdir(processes)) {
    const std::string_view pid = p->d_name;
    if (!IsDigits(pid) || pid == self)
      continue;
    const PidPath fdDir = UnderPid(pid, "/fd");
    // Many processes, the kernel's own threads among them, have nothing open: where the kernel
    // says so, their fd/ is not read.
    long long expected = -1;
    if (counted) {
      struct stat open {};
      if (::fstatat(root, fdDir.data(), &open, 0) == 0) {
        if (open.st_size == 0)
          continue;
        expected = open.st_size;
      } else if (errno == ENOENT) {
        continue;  // it has just ended
      }
    }
    // Another user's process, or one that has just ended: nothing to see.
    const int fds = ::openat(root, fdDir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
      continue;
    const Holds holds = ProcessHolds(root, fds, pid, device,
                                     [&](auto visit) { AnyEntry(fds, buffer, expected, visit); });
    ::close(fds);
    if (holds == Holds::kYes) {
      pid_t number = 0;
      std::from_chars(pid.data(), pid.data() + pid.size(), number);
      holders.push_back(HoldingProcess{number, CommandName(root, pid)});
    }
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
    // A process names itself (prctl, its comm): shown escaped like any outside text.
    std::string why =
        pc::ShownText(named->name, 32) + " (process " + std::to_string(named->pid) + ")";
    if (holders.size() > 1)
      why += " and " + std::to_string(holders.size() - 1) + " other process" +
             (holders.size() > 2 ? "es" : "") + " have it open";
    else
      why += " has it open";
    if (named->name == "gpsd")
      why += useGpsd + SettingForGpsd(named->pid, FindGpsdToAsk());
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
