// A simulated GPS receiver on the far end of a serial line.
//
// It behaves like the Magellan receivers fixloc was written for: "$PMGLI,00,B00,1,A,02" switches
// its GGA report on (one per second), "$PMGLI,00,B00,0,A,02" off; beside it, it sends RMC, GSA and
// one GSV sentence every second, as real receivers do, at the pace of 9600 baud, 8N1. It can also
// replay a recorded NMEA log instead.
//
// By default the receiver draws its power from the port's DTR line, as many small serial
// receivers do: it starts when the driver raises DTR and sends its first sentences half a second
// later, so a program that opens the port always meets it between two bursts; when DTR drops it
// runs on for 100 ms from its supply capacitor, long enough to hear a last command. "power=always"
// makes it a receiver that was already talking before the port was opened.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/line.h"

namespace pc {

struct GpsReceiverOptions {
  double latitudeDeg = 38.923833;  // north positive
  double longitudeDeg = -94.7755;  // east positive, as receivers count it
  double elevation = 275;          // in `unit`
  char unit = 'M';                 // 'M' meters, 'F' feet
  bool fix = true;                 // false: quality 0 with the last (stale) position
  bool silent = false;             // sends nothing at all
  bool deaf = false;               // ignores the commands (GGA stays as it is)
  bool ggaAtPowerUp = false;       // GGA report on from the start
  bool poweredByDtr = true;        // false: "power=always"
  std::string talker = "GP";
  double noisePercent = 0;  // characters corrupted on the way, in percent
  std::uint32_t seed = 1;
  std::uint32_t phaseMs = 500;           // power-up to the first burst
  std::uint32_t periodMs = 1000;         // between bursts
  std::uint32_t replayIntervalMs = 500;  // between replayed sentences; 0: back to back
  double clockOffsetS = 0;  // the receiver's UTC ahead of the machine's by this (behind: negative)
  std::string logPath;      // replay this log instead of the generated sentences
  std::vector<std::string> logLines;  // the log's sentences (filled from logPath)
};

// Options from the text after "sim:" (empty for the defaults), comma-separated:
//   lat=38.9238N | lat=-33.86      lon=94.7755W | lon=151.21 (east positive without a letter)
//   alt=275  unit=M|F  nofix  silent  deaf  gga  power=dtr|always  talker=GN
//   noise=PERCENT  seed=N  phase=MS  period=MS  clock=SECONDS  interval=MS  log=PATH (the rest
//   of the text)
// Reads the log. Returns false with a message for an unknown option, a bad value or an unreadable
// log.
bool ParseGpsReceiverOptions(std::string_view text, GpsReceiverOptions& options,
                             std::string& error);

// The NMEA checksum of the characters between "$" and "*" (both excluded), as two hex digits.
std::string NmeaChecksum(std::string_view body);

class GpsReceiver final : public SerialLine {
 public:
  // The receiver's clock starts at `start` (machine time).
  GpsReceiver(GpsReceiverOptions options, Micros start);

  void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override { return {}; }
  void Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, Micros now) override;
  Micros NextReceiveTime() const override;

  // For a host front end (the pseudo-terminal tool): the link comes up or goes down. Powers the
  // receiver like DTR does when it is powered by DTR.
  void SetConnected(bool connected);

  // The lines the receiver has heard, without their line ends, oldest first.
  const std::vector<std::string>& HeardLines() const { return heard_; }
  bool GgaOn() const { return ggaOn_; }
  bool Powered() const { return powered_ && Now() < powerOffAt_; }

 private:
  struct Timed {
    std::uint8_t byte;
    Micros at;
  };
  void PowerUp(Micros now);
  void PowerDown();
  void CheckPower(Micros now);
  void Generate(Micros now);
  void Burst(Micros at);
  void Send(const std::string& body, Micros at);  // "$" + body + "*hh\r\n"
  void SendRaw(const std::string& line, Micros at);
  void Hear(const std::string& line);
  // The sentences' UTC, hhmmss.ss and ddmmyy: the machine's (UtcMicros, as it was at power-up)
  // at `at` plus clockOffsetS, less the 0.3 s a sentence of a real receiver leaves after its time.
  void TimeAndDate(Micros at, std::string& time, std::string& date) const;

  GpsReceiverOptions options_;
  Micros start_ = 0;
  Micros utcAtStart_ = 0;  // the machine's UTC at start_ (its clock is set at power-up)
  bool powered_ = false;
  Micros powerOffAt_ = kNever;  // DTR has dropped: the supply holds up until then
  bool ggaOn_ = false;
  bool formatMatches_ = true;
  Micros nextBurst_ = kNever;
  Micros lineFree_ = 0;  // when the transmitter can start the next character
  std::size_t replayNext_ = 0;
  int gsvNext_ = 1;
  std::deque<Timed> out_;
  std::string incoming_;
  std::vector<std::string> heard_;
  std::minstd_rand noise_;
};

// The factory behind FIXLOC_COMn=sim and sim:<options>; a bad option is reported on standard
// error and leaves the port without a UART.
std::unique_ptr<SerialLine> MakeSimulatedReceiver(std::string_view options);
// Registers MakeSimulatedReceiver with the serial hardware.
void RegisterSimulatedReceiver();

}  // namespace pc
