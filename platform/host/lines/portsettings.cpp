#include "platform/host/lines/portsettings.h"

#include <cstddef>
#include <cstdint>

#include "platform/host/lines/resolver.h"

namespace pc {

namespace {

constexpr std::string_view kGpsdDefaultHost = "127.0.0.1";
constexpr std::string_view kGpsdDefaultPort = "2947";

ComPortSettings settings;

}  // namespace

void SetComPortSettings(const ComPortSettings& given) {
  settings = given;
}

void SetComPortSetting(int n, std::string_view text) {
  if (n >= 1 && n <= 4)
    settings.named[static_cast<std::size_t>(n - 1)] = std::string(text);
}

const ComPortSettings& GetComPortSettings() {
  return settings;
}

bool ComPortNamed(int n) {
  return n >= 1 && n <= 4 && !settings.named[static_cast<std::size_t>(n - 1)].empty();
}

std::string ComDeviceName(int n) {
  if (ComPortNamed(n))
    return settings.named[static_cast<std::size_t>(n - 1)];
  return "/dev/ttyS" + std::to_string(n - 1);
}

bool SplitHostPort(std::string_view rest, std::string& host, std::string& port, bool& hasPort,
                   std::string& error) {
  hasPort = false;
  std::string_view after;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = "\"]\" missing after the IPv6 address";
      return false;
    }
    host = rest.substr(1, close - 1);
    after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      error = "\":PORT\" or nothing expected after \"]\"";
      return false;
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos) {
      error = "an IPv6 address goes in brackets, as in [::1]";
      return false;
    }
    host = rest.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
  }
  if (!after.empty()) {
    hasPort = true;
    port = after.substr(1);
  }
  return true;
}

bool IsNetworkSetting(std::string_view text) {
  return text == "gpsd" || text.starts_with("gpsd:") || text.starts_with("tcp:");
}

bool ParseNetworkSetting(std::string_view text, NetworkSetting& setting, std::string& error) {
  error.clear();
  setting = NetworkSetting{};
  bool hasPort = false;
  if (text == "gpsd" || text.starts_with("gpsd:")) {
    setting.kind = NetworkKind::kGpsd;
    if (text.size() > 5 &&
        !SplitHostPort(text.substr(5), setting.host, setting.port, hasPort, error))
      return false;
    // An empty part takes its default: "gpsd::2948" is gpsd on this machine at another port.
    if (setting.host.empty())
      setting.host = kGpsdDefaultHost;
    if (setting.port.empty())
      setting.port = kGpsdDefaultPort;
  } else if (text.starts_with("tcp:")) {
    setting.kind = NetworkKind::kTcp;
    if (!SplitHostPort(text.substr(4), setting.host, setting.port, hasPort, error))
      return false;
    if (setting.host.empty()) {
      error = "no host given (tcp:HOST:PORT)";
      return false;
    }
    if (setting.port.empty()) {
      error = "no port given (tcp:HOST:PORT)";
      return false;
    }
  } else {
    error = "not a network line (gpsd[:HOST[:PORT]] or tcp:HOST:PORT)";
    return false;
  }
  if (std::uint16_t port = 0; !ParsePortNumber(setting.port, 1, port)) {
    error = "port \"" + setting.port + "\" is not a number from 1 to 65535";
    return false;
  }
  return true;
}

}  // namespace pc
