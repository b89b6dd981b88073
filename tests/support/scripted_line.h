// A line for tests: bytes and modem-input changes arrive at scripted machine times; everything
// the UART sends, the modem outputs and the format it sets are recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/line.h"

namespace pc {

class ScriptedLine final : public SerialLine {
 public:
  struct Sent {
    Micros at;
    std::uint8_t byte;
  };
  struct Format {
    std::uint32_t baud = 0;
    int dataBits = 0;
    char parity = 0;
    int stopBits = 0;
  };

  // Bytes that become available from machine time at on, spacing apart.
  void Feed(std::string_view bytes, Micros at = 0, Micros spacing = 0);
  // Modem inputs as they are from machine time at on.
  void SetModemInputsAt(ModemInputs inputs, Micros at = 0);
  // A far end that keeps its own pace (a pseudo-terminal, a USB receiver) instead of the wire's.
  void SetPacedByDevice(bool on) {
    pacedByDevice_ = on;
    ScheduleChanged();
  }
  const std::vector<Sent>& SentBytes() const { return sent_; }
  std::string SentText() const;
  void ClearSent() { sent_.clear(); }
  std::size_t PendingInput() const { return input_.size(); }
  const Format& LastFormat() const { return format_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }

  void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override;
  void Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, Micros now) override;
  Micros NextReceiveTime() const override;
  Micros NextModemChangeTime() const override;
  bool PacedByDevice() const override { return pacedByDevice_; }

 private:
  struct Arrival {
    Micros at;
    std::uint8_t byte;
  };
  struct ModemChange {
    Micros at;
    ModemInputs inputs;
  };
  std::deque<Arrival> input_;
  std::deque<ModemChange> modemChanges_;
  ModemInputs modem_;
  std::vector<Sent> sent_;
  Format format_;
  bool dtr_ = false;
  bool rts_ = false;
  bool pacedByDevice_ = false;
};

}  // namespace pc
