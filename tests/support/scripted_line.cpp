#include "tests/support/scripted_line.h"

#include <algorithm>

namespace pc {

void ScriptedLine::Feed(std::string_view bytes, Micros at, Micros spacing) {
  // Keep arrivals in time order whatever order the test feeds them in.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Arrival a{at + static_cast<Micros>(i) * spacing, static_cast<std::uint8_t>(bytes[i])};
    auto pos = std::upper_bound(input_.begin(), input_.end(), a.at,
                                [](Micros t, const Arrival& x) { return t < x.at; });
    input_.insert(pos, a);
  }
  ScheduleChanged();  // the test feeds the line between the machine's calls into its UART
}

void ScriptedLine::SetModemInputsAt(ModemInputs inputs, Micros at) {
  auto pos = std::upper_bound(modemChanges_.begin(), modemChanges_.end(), at,
                              [](Micros t, const ModemChange& x) { return t < x.at; });
  modemChanges_.insert(pos, ModemChange{at, inputs});
  ScheduleChanged();
}

std::string ScriptedLine::SentText() const {
  std::string text;
  for (const Sent& s : sent_)
    text.push_back(static_cast<char>(s.byte));
  return text;
}

void ScriptedLine::SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) {
  format_ = Format{baud, dataBits, parity, stopBits};
}

void ScriptedLine::SetModemOutputs(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

ModemInputs ScriptedLine::GetModemInputs() {
  const Micros now = Now();
  while (!modemChanges_.empty() && modemChanges_.front().at <= now) {
    modem_ = modemChanges_.front().inputs;
    modemChanges_.pop_front();
  }
  return modem_;
}

void ScriptedLine::Transmit(std::uint8_t byte) {
  sent_.push_back(Sent{Now(), byte});
}

bool ScriptedLine::Receive(std::uint8_t& byte, Micros now) {
  if (input_.empty() || input_.front().at > now)
    return false;
  byte = input_.front().byte;
  input_.pop_front();
  return true;
}

Micros ScriptedLine::NextReceiveTime() const {
  return input_.empty() ? kNever : input_.front().at;
}

Micros ScriptedLine::NextModemChangeTime() const {
  return modemChanges_.empty() ? kNever : modemChanges_.front().at;
}

}  // namespace pc
