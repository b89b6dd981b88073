// The settings users type: LUNECHO_EMS_PAGES, LUNECHO_DOS_FAULTS, FIXLOC_COMn and the simulated
// receiver's options. Each is either refused clearly or gives a setting that works.
//
// Input: the first byte chooses the setting (and n of FIXLOC_COMn), the rest is its text up to
// the first NUL (an environment variable cannot hold one).
//
// Checked:
// - EMS pages: a whole decimal number gives that many pages (at most 2,048; 0 is no driver),
//   anything else the default 256; every free page can be allocated and mapped;
// - DOS faults: the machine starts, and a service call that fails never reads as success;
// - FIXLOC_COMn: the device name is the text; a network setting is refused with a reason or has
//   a host and a port from 1 to 65535; "sim" options are refused with a reason, or the receiver
//   they give sends well-formed NMEA whose GGA sentences carry the position it was given.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/lines/comports.h"
#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/lines/netline.h"
#include "platform/host/lines/portsettings.h"
#include "platform/host/process/programs.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/position.h"

namespace {

[[noreturn]] void Violated(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "setting \"%.*s\": %s\n", static_cast<int>(text.size()), text.data(),
               what.c_str());
  std::abort();
}

bool AllDigits(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

void StartMachine(const pc::DosSettings& settings) {
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), settings);
}

void CheckEmsPages(std::string_view text) {
  StartMachine({std::string(text), ""});
  int expected = 256;
  if (AllDigits(text)) {
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    expected = digits.size() > 4
                   ? 2048
                   : std::min(2048, digits.empty() ? 0 : std::stoi(std::string(digits)));
  }
  if (pc::dos::EmsDriverInstalled() != (expected > 0))
    Violated(expected > 0 ? "no EMS driver" : "an EMS driver for 0 pages", text);
  if (pc::dos::EmsFreePages() != expected)
    Violated(std::to_string(pc::dos::EmsFreePages()) + " free pages instead of " +
                 std::to_string(expected),
             text);
  if (expected == 0)
    return;
  const pc::dos::EmsResult all = pc::dos::EmsAllocatePages(static_cast<std::uint16_t>(expected));
  if (all.ah != 0 ||
      pc::dos::EmsMapHandlePage(0, static_cast<std::uint16_t>(expected - 1), all.dx) != 0 ||
      pc::dos::EmsDeallocatePages(all.dx) != 0)
    Violated("the free pages cannot be allocated, mapped and given back", text);
}

void CheckDosFaults(std::string_view text) {
  StartMachine({"", std::string(text)});
  // A few calls of the services that need no files; a failure must look like one.
  for (int round = 0; round < 3; ++round) {
    const pc::dos::EmsResult pages = pc::dos::EmsAllocatePages(1);
    if (pages.ah == 0) {
      pc::dos::EmsMapHandlePage(0, 0, pages.dx);
      pc::dos::EmsDeallocatePages(pages.dx);
    }
    const pc::dos::ResizeResult r = pc::dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100);
    if (r.carry && r.ax == 0)
      Violated("a failed resize reports error 0", text);
    const pc::dos::EmsResult frame = pc::dos::EmsGetPageFrame();
    if (frame.ah == 0 && frame.bx == 0)
      Violated("the page frame is at segment 0", text);
  }
}

// Drives a receiver for a few virtual seconds with its GGA report switched on; returns what it
// sent (the last sentence may be cut off by the end of listening).
std::string Listen(pc::GpsReceiver& receiver) {
  receiver.SetFormat(9600, 8, 'N', 1);
  receiver.SetModemOutputs(true, true);
  for (const char c : std::string("$PMGLI,00,B00,1,A,02\r\n"))
    receiver.Transmit(static_cast<std::uint8_t>(c));
  std::string sent;
  const pc::Micros end = pc::Now() + 3'000'000;
  for (;;) {
    const pc::Micros next = receiver.NextReceiveTime();
    if (next > end || sent.size() > 100000)
      break;
    if (next > pc::Now())
      pc::AdvanceVirtualClock(next - pc::Now());
    std::uint8_t byte = 0;
    while (receiver.Receive(byte, pc::Now()))
      sent += static_cast<char>(byte);
  }
  return sent;
}

void CheckReceiverOptions(std::string_view options, std::string_view text) {
  pc::GpsReceiverOptions parsed;
  std::string error;
  if (!pc::ParseGpsReceiverOptions(options, parsed, error)) {
    if (error.empty())
      Violated("refused without a reason", text);
    return;
  }
  // The receiver must not be kept from answering, or its sentences kept from being checked.
  if (parsed.noisePercent > 0 || !parsed.logLines.empty() || parsed.deaf || parsed.silent)
    return;
  pc::UseVirtualClock();
  pc::GpsReceiver receiver(parsed, pc::Now());
  const std::string sent = Listen(receiver);
  std::size_t start = 0;
  int ggas = 0;
  for (std::size_t end; (end = sent.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string_view line = std::string_view(sent).substr(start, end - start);
    const std::size_t star = line.find('*');
    if (line.empty() || line[0] != '$' || star == std::string_view::npos ||
        star + 3 != line.size() || line.find('$', 1) != std::string_view::npos ||
        line.substr(1, star - 1).find_first_of("*\r\n") != std::string_view::npos)
      Violated("malformed sentence \"" + std::string(line) + "\"", text);
    if (pc::NmeaChecksum(line.substr(1, star - 1)) != line.substr(star + 1))
      Violated("wrong checksum in \"" + std::string(line) + "\"", text);
    const std::string_view sentence = line.substr(0, star + 1);
    if (sentence.substr(3, 4) != "GGA,")
      continue;
    ++ggas;
    if (fixloc::GgaHasFix(sentence) != parsed.fix)
      Violated("GGA \"" + std::string(line) + "\" does not say the fix as set", text);
    if (!parsed.fix)
      continue;
    fixloc::PositionRecord fix;
    fixloc::DecodeGga(sentence, fix);
    if (!(std::fabs(fix.Latitude - parsed.latitudeDeg) < 1e-4) ||
        !(std::fabs(fix.Longitude + parsed.longitudeDeg) < 1e-4) ||
        !(std::fabs(fix.Elevation - parsed.elevation) <= 0.5 + 1e-9))  // sent as a whole number
      Violated("GGA \"" + std::string(line) + "\" does not carry the position set", text);
  }
  // The first report comes after the phase, then one every period.
  if (ggas == 0 && parsed.phaseMs < 2000)
    Violated("no GGA sentence within the first seconds", text);
}

void CheckComSetting(int n, std::string_view text) {
  pc::SetComPortSetting(n, text);
  const std::string device = pc::ComDeviceName(n);
  pc::SetComPortSetting(n, "");
  const std::string expected =
      text.empty() ? "/dev/ttyS" + std::to_string(n - 1) : std::string(text);
  if (device != expected)
    Violated("COM" + std::to_string(n) + " is \"" + device + "\"", text);
  // Network settings are parsed, never connected to; host devices are never opened here.
  if (pc::IsNetworkSetting(device)) {
    pc::NetworkSetting setting;
    std::string error;
    if (!pc::ParseNetworkSetting(device, setting, error)) {
      if (error.empty())
        Violated("refused without a reason", text);
      return;
    }
    if (setting.host.empty() || !AllDigits(setting.port) || setting.port.size() > 5 ||
        std::stoi(setting.port) < 1 || std::stoi(setting.port) > 65535)
      Violated("network setting taken with host \"" + setting.host + "\" and port \"" +
                   setting.port + "\"",
               text);
  } else if (device == "sim" || device.starts_with("sim:")) {
    CheckReceiverOptions(device.size() > 4 ? std::string_view(device).substr(4) : "", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char name[] = "lunecho";
  static char* argv[] = {name, nullptr};
  pc::InitRuntime(1, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));
  switch (data[0] % 7) {
    case 0:
      CheckEmsPages(text);
      break;
    case 1:
      CheckDosFaults(text);
      break;
    case 2:
      CheckReceiverOptions(text, text);
      break;
    default:
      CheckComSetting(data[0] % 7 - 2, text);
      break;
  }
  return 0;
}
