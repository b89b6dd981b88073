#include "platform/host/lines/hostline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/host/process/hostwait.h"

namespace pc {

namespace {

// Host modem lines change rarely: asked at most every 10 ms, and only when the machine is awake
// anyway (the kernel cannot tell us of a change without a thread of its own waiting for it).
constexpr Micros kModemSampleMicros = 10000;

struct SpeedEntry {
  std::uint32_t baud;
  speed_t constant;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}};

}  // namespace

speed_t HostSerialLine::SpeedFor(std::uint32_t baud) {
  speed_t best = B9600;
  std::uint32_t bestDistance = UINT32_MAX;
  for (const SpeedEntry& e : kSpeeds) {
    const std::uint32_t distance = e.baud > baud ? e.baud - baud : baud - e.baud;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = e.constant;
    }
  }
  return best;
}

std::unique_ptr<HostSerialLine> HostSerialLine::Open(const std::string& path, int* error,
                                                     HostIo& io) {
  auto fail = [error](int fd, int reason) {
    if (fd >= 0)
      ::close(fd);
    if (error != nullptr)
      *error = reason;
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail(-1, errno);
  // Taken before anything is changed: a device another program holds is left as it is, and two
  // programs never split one receiver's bytes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return fail(fd, errno);
  termios saved{};
  if (io.TcGetAttr(fd, &saved) != 0)
    return fail(fd, errno);
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // VMIN 1 with O_NONBLOCK: a read with nothing there fails with EAGAIN, so 0 means end of file.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  io.TcSetAttr(fd, TCSANOW, &raw);
  // What the device received before it was opened is not the far end's current output.
  io.TcFlush(fd, TCIFLUSH);
  InstallHostWaiter();
  return std::unique_ptr<HostSerialLine>(new HostSerialLine(fd, path, saved, io));
}

HostSerialLine::HostSerialLine(int fd, const std::string& path, const termios& saved, HostIo& io)
    : HostStreamLine(fd, path, io), saved_(saved) {
  // Known from the start, since it also says whether the kernel paces the output.
  int bits = 0;
  hasModemLines_ = io.Ioctl(fd, TIOCMGET, &bits) == 0 || (errno != ENOTTY && errno != EINVAL);
  onUsb_ = IsUsbDevice(fd);
}

bool HostSerialLine::IsUsbDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  const std::string node = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(node.c_str(), target, sizeof target - 1);
  if (n <= 0)
    return false;
  return std::string_view(target, static_cast<std::size_t>(n)).find("/usb") !=
         std::string_view::npos;
}

HostSerialLine::~HostSerialLine() {
  // The settings go back only once the output has left, ours and the driver's: changing them
  // earlier could garble it.
  Drain();
  WaitForTheDriver();
  if (Fd() >= 0)
    Io().TcSetAttr(Fd(), TCSANOW, &saved_);
  Close();
}

void HostSerialLine::WaitForTheDriver() {
  // tcdrain could wait for ever on a device held by flow control; this waits for about the line
  // time of what the driver still holds, and half a second more.
  constexpr int kLookMs = 10;
  int left = -1;
  for (int looks = 0; Fd() >= 0 && !HungUp(); ++looks) {
    int queued = 0;
    if (Io().Ioctl(Fd(), TIOCOUTQ, &queued) != 0 || queued <= 0)
      return;
    if (left < 0)
      left = static_cast<int>((queued * CharacterTime() / 1000 + 500) / kLookMs) + 1;
    if (looks >= left)
      return;
    Io().Poll(nullptr, 0, kLookMs);
  }
}

void HostSerialLine::ApplyFormat(termios& t, std::uint32_t baud, int dataBits, char parity,
                                 int stopBits) {
  const speed_t speed = SpeedFor(baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[(dataBits < 5 || dataBits > 8) ? 3 : dataBits - 5];
  switch (parity) {
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (stopBits == 2)
    t.c_cflag |= CSTOPB;
}

void HostSerialLine::SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) {
  HostStreamLine::SetFormat(baud, dataBits, parity, stopBits);
  termios t{};
  if (Io().TcGetAttr(Fd(), &t) != 0)
    return;
  ApplyFormat(t, baud, dataBits, parity, stopBits);
  Io().TcSetAttr(Fd(), TCSANOW, &t);
}

void HostSerialLine::SetModemOutputs(bool dtr, bool rts) {
  if (!hasModemLines_ || HungUp())
    return;
  // What the program sent before changing the lines goes out first (a receiver powered by DTR
  // must hear its last command).
  Drain();
  int on = 0;
  int off = 0;
  (dtr ? on : off) |= TIOCM_DTR;
  (rts ? on : off) |= TIOCM_RTS;
  if (Io().Ioctl(Fd(), TIOCMBIS, &on) != 0 && (errno == ENOTTY || errno == EINVAL)) {
    hasModemLines_ = false;
    return;
  }
  Io().Ioctl(Fd(), TIOCMBIC, &off);
}

ModemInputs HostSerialLine::GetModemInputs() {
  if (HungUp())
    return HungUpModemInputs();
  if (hasModemLines_) {
    // The UART looks on every register access; the device is asked at most once a sample time.
    const Micros now = RecentNow();
    if (modemSampled_ && now >= lastModemSample_ && now - lastModemSample_ < kModemSampleMicros)
      return lastModemInputs_;
    lastModemSample_ = now;
    int bits = 0;
    if (Io().Ioctl(Fd(), TIOCMGET, &bits) == 0) {
      modemSampled_ = true;
      lastModemInputs_ = ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                                     (bits & TIOCM_RI) != 0, (bits & TIOCM_CD) != 0};
      return lastModemInputs_;
    }
    // ENOTTY on a pseudo-terminal; whatever the reason, lines that cannot be read are not
    // asked again.
    hasModemLines_ = false;
  }
  // No modem lines to read: a device that is simply there.
  return ModemInputs{true, true, false, true};
}

}  // namespace pc
