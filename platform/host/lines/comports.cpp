#include "platform/host/lines/comports.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/host/lines/hardware.h"
#include "platform/host/lines/holders.h"
#include "platform/host/lines/hostline.h"
#include "platform/host/lines/hostlinewatch.h"
#include "platform/host/lines/linereport.h"
#include "platform/host/lines/netline.h"
#include "platform/host/lines/portsettings.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace pc {

namespace {

SimulatedLineFactory simulatedLineFactory = nullptr;
std::unique_ptr<Pic8259> pic;
std::unique_ptr<Uart16450> uarts[4];
// Beside each UART whose line reads a host descriptor.
std::unique_ptr<HostLineWatch> watches[4];
bool exitHookChained = false;
ExitHandler previousExitHandler = nullptr;

// Host devices get their settings back even when the program ends through Halt.
void RemoveOnExit() {
  SetExitHandler(previousExitHandler);
  RemoveSerialHardware();
}

// Why a device could not be opened, as a user can act on it: the screen message cannot tell a
// wrong path from missing permissions or a device in use.
std::string OpenFailureReason(const std::string& path, int error) {
  if (error == EWOULDBLOCK || error == EBUSY)
    return "the device is in use by another program";
  if (error == ENOTTY)
    return "not a serial device";
  std::string text = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    struct stat st {};
    const group* g = ::stat(path.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    const std::string name = g != nullptr && g->gr_gid != 0 ? g->gr_name : "usually dialout";
    text += " (the user must be in the device's group, " + name + ", and log in again)";
  }
  return text;
}

std::unique_ptr<SerialLine> OpenLine(int n) {
  const std::string name = ComDeviceName(n);
  const std::string_view text = name;
  if (text == "sim" || text.starts_with("sim:")) {
    if (simulatedLineFactory == nullptr)
      return nullptr;
    return simulatedLineFactory(text.size() > 4 ? text.substr(4) : std::string_view{});
  }
  if (IsNetworkSetting(text))
    return OpenNetworkLine(text);
  // Not every program that reads a receiver locks it: one that has it is asked about first.
  if (const std::string held = WhyTheDeviceIsHeld(name, n); !held.empty()) {
    ReportLineUnavailable("cannot open " + name, held);
    return nullptr;
  }
  int error = 0;
  std::unique_ptr<SerialLine> line = HostSerialLine::Open(name, &error);
  if (!line)
    ReportLineUnavailable("cannot open " + name, OpenFailureReason(name, error));
  return line;
}

}  // namespace

void SetSimulatedLineFactory(SimulatedLineFactory factory) {
  simulatedLineFactory = factory;
}

SimulatedLineFactory GetSimulatedLineFactory() {
  return simulatedLineFactory;
}

Pic8259* InstalledPic() {
  return pic.get();
}

Uart16450* InstalledUart(int index) {
  return index >= 0 && index < 4 ? uarts[index].get() : nullptr;
}

TimedDevice* InstalledLineWatch(int index) {
  return index >= 0 && index < 4 ? watches[index].get() : nullptr;
}

namespace {

// present: a card is on the bus even without a line (nothing on its wire).
void Install(std::unique_ptr<SerialLine> lines[4], const bool present[4]) {
  RemoveSerialHardware();
  pic = std::make_unique<Pic8259>();
  AttachPortDevice(pic.get());
  SetInterruptSource(pic.get());
  for (int i = 0; i < 4; ++i) {
    if (!present[i])
      continue;
    HostLine* hostLine = dynamic_cast<HostLine*>(lines[i].get());
    uarts[i] = std::make_unique<Uart16450>(kComPorts[i].base, std::move(lines[i]));
    Pic8259* p = pic.get();
    const int irq = kComPorts[i].irq;
    uarts[i]->ConnectIrq([p, irq, i](bool level) { p->SetInput(irq, i, level); });
    AttachPortDevice(uarts[i].get());
    AttachDevice(uarts[i].get());
    if (hostLine != nullptr) {
      watches[i] = std::make_unique<HostLineWatch>(*uarts[i], *hostLine);
      AttachDevice(watches[i].get());
    }
  }
}

}  // namespace

void InstallSerialHardwareWith(std::unique_ptr<SerialLine> lines[4]) {
  bool present[4];
  for (int i = 0; i < 4; ++i)
    present[i] = lines[i] != nullptr;
  Install(lines, present);
}

void InstallSerialHardware(int hostPort) {
  std::unique_ptr<SerialLine> lines[4];
  bool present[4] = {true, true, true, true};
  if (hostPort >= 1 && hostPort <= 4) {
    lines[hostPort - 1] = OpenLine(hostPort);
    present[hostPort - 1] = lines[hostPort - 1] != nullptr;
  }
  Install(lines, present);
  if (!exitHookChained) {
    exitHookChained = true;
    previousExitHandler = GetExitHandler();
    SetExitHandler(RemoveOnExit);
  }
}

void RemoveSerialHardware() {
  // Last opened, first closed: a device that two ports name gets back what it had before the
  // first of them, not the settings the first one made.
  for (int i = 3; i >= 0; --i) {
    if (watches[i]) {
      DetachDevice(watches[i].get());
      watches[i].reset();
    }
    std::unique_ptr<Uart16450>& u = uarts[i];
    if (!u)
      continue;
    DetachPortDevice(u.get());
    DetachDevice(u.get());
    u.reset();
  }
  if (pic) {
    SetInterruptSource(nullptr);
    DetachPortDevice(pic.get());
    pic.reset();
  }
}

}  // namespace pc
