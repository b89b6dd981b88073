// gpssim: a simulated GPS receiver on a pseudo-terminal, for trying fixloc without hardware.
//
//   gpssim [--heard] [OPTION,OPTION,...]   options as after "sim:" in FIXLOC_COMn, e.g.
//                                          lat=48.13N,lon=11.57E
//
// Prints the device path to give fixloc (FIXLOC_COM1=<path>) on standard output, and with --heard
// one line "heard: <text>" on standard error for every line the receiver hears. Runs until
// interrupted. The receiver counts as powered while a program has the device open (as by DTR on a
// real port), unless power=always.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/process/helpversion.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/machine.h"
#include "platform/machine/showntext.h"

namespace {

constexpr const char* kUsage =
    "usage: gpssim [--heard] [OPTION,OPTION,...]\n"
    "       gpssim --help | -V | --version\n"
    "Plays a GPS receiver on a pseudo-terminal and prints its device path, for\n"
    "FIXLOC_COM1=<path>. The options are one argument, separated by commas, as after\n"
    "FIXLOC_COM1=sim: (gpssim lat=48.1348N,lon=11.575E,alt=519):\n"
    "  lat=38.9238N,lon=94.7755W   position (signed degrees also: lat=-33.86,lon=151.21)\n"
    "  alt=275,unit=M|F            elevation and its unit\n"
    "  nofix                       GGA with fix quality 0 and the last position\n"
    "  silent                      sends nothing at all\n"
    "  deaf                        ignores the $PMGLI commands\n"
    "  gga                         GGA report on from the start\n"
    "  power=dtr|always            powered while a program has the device open (default)\n"
    "  talker=GN                   talker of the sentences (default GP)\n"
    "  clock=SECONDS               its UTC this far ahead of the system's (behind: -2.4)\n"
    "  noise=PERCENT,seed=N        characters corrupted on the way\n"
    "  phase=MS,period=MS          first burst after power-up (500), bursts apart (1000)\n"
    "  interval=MS,log=PATH        replay a recorded log, one sentence every 500 ms\n"
    "                              (interval=0: back to back, as fast as the line goes;\n"
    "                              log= comes last and takes the rest of the argument)\n"
    "  --heard                     each line the receiver hears, on standard error\n";

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

// Raw 9600 8N1 on the slave side, so that nothing is echoed or translated before a program
// sets the device up itself.
bool MakeRaw(const char* slavePath) {
  const int fd = open(slavePath, O_RDWR | O_NOCTTY);
  if (fd < 0)
    return false;
  termios t{};
  const bool ok = tcgetattr(fd, &t) == 0;
  if (ok) {
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  pc::GpsReceiverOptions options;
  std::string error;
  bool tellHeard = false;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--heard") {
    tellHeard = true;
    first = 2;
  }
  const std::string_view argument = argc == first + 1 ? argv[first] : "";
  if (argument == "-h" || argument == "--help")
    return pc::AnswerHostRequest(pc::HostRequest::kHelp, "gpssim", kUsage);
  if (argument == "--version" || argument == "-V")
    return pc::AnswerHostRequest(pc::HostRequest::kVersion, "gpssim", kUsage);
  if (argc > first + 1 || !pc::ParseGpsReceiverOptions(argument, options, error)) {
    std::fprintf(
        stderr, "gpssim: %s\n%s",
        error.empty() ? "one argument: the receiver options" : pc::ShownText(error, 200).c_str(),
        kUsage);
    return 2;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("gpssim: pseudo-terminal");
    return 1;
  }
  const char* slave = ptsname(master);
  if (slave == nullptr || !MakeRaw(slave)) {
    std::perror("gpssim: pseudo-terminal");
    return 1;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGHUP, RequestStop);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("%s\n", slave);
  std::fflush(stdout);

  pc::InstallHostUtcClock();
  pc::GpsReceiver receiver(options, pc::Now());
  bool connected = false;
  std::size_t reported = 0;
  while (!stopRequested) {
    pollfd p{master, POLLIN, 0};
    const pc::Micros next = receiver.NextReceiveTime();
    const pc::Micros now = pc::Now();
    int timeoutMs = 100;
    if (next != pc::kNever)
      timeoutMs = static_cast<int>(std::clamp<pc::Micros>((next - now + 999) / 1000, 0, 100));
    if (poll(&p, 1, timeoutMs) < 0)
      continue;  // a signal
    // No program has the device open: the hang-up stays reported, so do not spin on it.
    const bool hungUp = (p.revents & POLLHUP) != 0;
    if (hungUp != !connected) {
      connected = !hungUp;
      receiver.SetConnected(connected);
    }
    if ((p.revents & POLLIN) != 0) {
      unsigned char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i)
        receiver.Transmit(buffer[i]);
    }
    if (hungUp)
      poll(nullptr, 0, 10);

    std::string out;
    std::uint8_t byte = 0;
    while (receiver.Receive(byte, pc::Now()))
      out += static_cast<char>(byte);
    if (connected && !out.empty()) {
      // A device nobody reads drops what does not fit, as a line would.
      [[maybe_unused]] const ssize_t written = write(master, out.data(), out.size());
    }
    for (; tellHeard && reported < receiver.HeardLines().size(); ++reported)
      std::fprintf(stderr, "heard: %s\n",
                   pc::ShownText(receiver.HeardLines()[reported], 300).c_str());
  }
  close(master);
  return 0;
}
