// What names each COM port's receiver: the settings the entry file reads from the environment
// (FIXLOC_COM1..4) and hands in, and how their texts read. Host code never looks at the
// environment itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pc {

// FIXLOC_COMn's text for COMn at index n-1; empty when unset or empty.
struct ComPortSettings {
  std::array<std::string, 4> named;
};
void SetComPortSettings(const ComPortSettings& settings);
// One port's setting (n 1..4); empty: none.
void SetComPortSetting(int n, std::string_view text);
const ComPortSettings& GetComPortSettings();

// Which host device is COMn (1..4): its setting when given, else /dev/ttyS<n-1>. Besides a
// device path it may name the simulated receiver ("sim") or a receiver on the network
// ("gpsd...", "tcp:...", see netline.h).
std::string ComDeviceName(int n);
// Whether COMn's setting was given (not empty).
bool ComPortNamed(int n);

enum class NetworkKind { kGpsd, kTcp };

struct NetworkSetting {
  NetworkKind kind = NetworkKind::kGpsd;
  std::string host;
  std::string port;  // decimal, 1 to 65535
};

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" in its parts; hasPort tells whether a colon and port
// followed. False with the reason when malformed.
bool SplitHostPort(std::string_view rest, std::string& host, std::string& port, bool& hasPort,
                   std::string& error);

// Whether the text names a network line at all ("gpsd", "gpsd:...", "tcp:...").
bool IsNetworkSetting(std::string_view text);
// The parts of a network setting; false with the reason when the text is malformed.
bool ParseNetworkSetting(std::string_view text, NetworkSetting& setting, std::string& error);

}  // namespace pc
