// Four COM ports with scripted lines on the virtual clock, the driver initialised.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/devices/keyboard.h"
#include "platform/host/lines/comports.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/terminal/frontend.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "platform/machine/runtime.h"
#include "serial/comport.h"
#include "tests/support/scripted_line.h"

namespace fixloc::testing {

// A vector value with no routine behind it, as the BIOS leaves on the serial lines.
inline constexpr pc::CodeAddress kBiosVector0B = pc::MakeCodeAddress(0xF000, 0xFEA5);
inline constexpr pc::CodeAddress kBiosVector0C = pc::MakeCodeAddress(0xF000, 0xFEA6);

class ComPortTest : public ::testing::Test {
 protected:
  // Which COM ports (index 0 = COM1) get a UART.
  virtual bool HasUart(int index) const { return index != 1; }  // COM2 is empty

  void SetUp() override {
    pc::UseVirtualClock();
    pc::ResetCpu();
    pc::ResetKeyboard();
    pc::UseScriptedKeyboard();
    pc::FailAllocationAfter(-1);
    pc::SetVector(0x0B, kBiosVector0B);
    pc::SetVector(0x0C, kBiosVector0C);
    std::unique_ptr<pc::SerialLine> lines[4];
    for (int i = 0; i < 4; ++i) {
      if (!HasUart(i))
        continue;
      auto line = std::make_unique<pc::ScriptedLine>();
      line_[i] = line.get();
      lines[i] = std::move(line);
    }
    pc::InstallSerialHardwareWith(lines);
    ComInitAll();
  }

  void TearDown() override {
    for (std::uint8_t p = 1; p <= 4; ++p)
      ComClose(p);
    pc::RemoveSerialHardware();
    pc::FailAllocationAfter(-1);
  }

  // Opens and sets up a port as fixloc does.
  void OpenRunning(std::uint8_t port, std::uint16_t inSize = 256, std::uint16_t outSize = 256) {
    ASSERT_TRUE(ComOpen(port, inSize, outSize));
    ComSetup(port, 9600, 8, 'N', 1);
  }

  pc::ScriptedLine& Line(std::uint8_t port) { return *line_[port - 1]; }
  static std::uint8_t Reg(std::uint8_t port, int offset) {
    return pc::PortIn(static_cast<std::uint16_t>(pc::kComPorts[port - 1].base + offset));
  }
  static std::uint16_t Divisor(std::uint8_t port) {
    const std::uint16_t base = pc::kComPorts[port - 1].base;
    const std::uint8_t lcr = pc::PortIn(base + 3);
    pc::PortOut(base + 3, lcr | 0x80);
    const auto d = static_cast<std::uint16_t>(pc::PortIn(base) | (pc::PortIn(base + 1) << 8));
    pc::PortOut(base + 3, lcr);
    return d;
  }
  static std::uint8_t Status(std::uint8_t port) { return ComGetState(port).portStatus; }
  // Feeds bytes one 9600-baud character time apart from now on and lets them all arrive.
  void Receive(std::uint8_t port, std::string_view bytes) {
    Line(port).Feed(bytes, pc::Now(), 1042);
    pc::AdvanceVirtualClock(static_cast<pc::Micros>(bytes.size() + 2) * 1100);
  }

  pc::ScriptedLine* line_[4] = {};
};

}  // namespace fixloc::testing
