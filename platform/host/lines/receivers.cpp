#include "platform/host/lines/receivers.h"

#include <dirent.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>

#include "platform/host/lines/netline.h"
#include "platform/host/lines/portsettings.h"

namespace pc {

namespace {

// A directory that cannot be opened gives an empty list, so a machine without serial/by-id just
// adds nothing. The sort is needed because readdir promises no order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..")
        names.emplace_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return {};
  std::string text = real;
  free(real);
  return text;
}

// A gpsd answers a connection with its VERSION line at once.
bool GpsdAnswers(const ReceiverPlaces& places) {
  const ConnectResult c = ConnectStream(places.gpsdHost, places.gpsdPort, places.gpsdWaitMs);
  if (c.fd < 0)
    return false;
  std::string heard;
  // Counted afresh after the connect, and once for the whole greeting: a peer that sends a few
  // bytes at a time cannot stretch it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(places.gpsdWaitMs);
  while (heard.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{c.fd, POLLIN, 0};
    // The check on left comes first because poll takes a negative time-out as waiting without end.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
      break;
    char buffer[512];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    heard.append(buffer, static_cast<std::size_t>(n));
  }
  close(c.fd);
  return heard.find("\"class\":\"VERSION\"") != std::string::npos;
}

}  // namespace

std::string ComPortSource(int n) {
  const std::string name = ComDeviceName(n);
  NetworkSetting setting;
  std::string error;
  if (!IsNetworkSetting(name) || !ParseNetworkSetting(name, setting, error))
    return name;
  // An IPv6 host gets brackets so that its colons stay apart from the port's: ::1 at 2947 reads
  // gpsd:[::1]:2947.
  const std::string host =
      setting.host.find(':') != std::string::npos ? "[" + setting.host + "]" : setting.host;
  return (setting.kind == NetworkKind::kGpsd ? "gpsd:" : "tcp:") + host + ":" + setting.port;
}

std::vector<std::string> OfferedReceivers(int n, const ReceiverPlaces& places) {
  const std::string setting = "FIXLOC_COM" + std::to_string(n) + "=";
  std::vector<std::string> lines;
  std::set<std::string> covered;
  const std::string byId = places.devices + "/serial/by-id";
  for (const std::string& name : Names(byId)) {
    const std::string path = byId + "/" + name;
    const std::string device = Resolved(path);
    if (device.empty())
      continue;  // a link to a device that has gone
    covered.insert(device);
    lines.push_back(setting + path + "  (" + device + ")");
  }
  for (const std::string& name : Names(places.devices)) {
    if (!name.starts_with("ttyACM") && !name.starts_with("ttyUSB"))
      continue;
    const std::string path = places.devices + "/" + name;
    // Both passes compare resolved paths, so a by-id link leading to /dev/ttyACM0 keeps ttyACM0
    // from being listed twice.
    if (!covered.contains(Resolved(path)))
      lines.push_back(setting + path);
  }
  if (GpsdAnswers(places)) {
    const bool standard = places.gpsdHost == "127.0.0.1" && places.gpsdPort == "2947";
    lines.push_back(setting +
                    (standard ? "gpsd" : "gpsd:" + places.gpsdHost + ":" + places.gpsdPort) +
                    "  (gpsd at " + places.gpsdHost + ":" + places.gpsdPort + ")");
  }
  return lines;
}

}  // namespace pc
