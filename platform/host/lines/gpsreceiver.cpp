// The simulated GPS receiver.
#include "platform/host/lines/gpsreceiver.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/host/lines/comports.h"
#include "platform/machine/civiltime.h"
#include "platform/machine/machine.h"
#include "platform/machine/numtext.h"
#include "platform/machine/showntext.h"

namespace pc {

namespace {

// 10 bits per character (start, 8 data, stop) at 9600 baud, rounded up.
constexpr Micros kCharacterTime = 1042;
constexpr std::uint32_t kBaud = 9600;
// In microseconds. Commands that arrive this soon after DTR drops are still heard, and characters
// due by then can still be read.
constexpr Micros kHoldUp = 100'000;

std::string Digits(long long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, value);
  return text;
}

// ddmm.mmmm (degreeDigits 2) or dddmm.mmmm (3), and the hemisphere letter.
std::string AngleField(double degrees, int degreeDigits, char positive, char negative) {
  // The angle is rounded once, as a whole count of ten-thousandths of a minute, so minutes can't
  // come out as 60.0000. 38.923833 gives 23354300, that is 38 degrees and 554300, sent as
  // "3855.4300,N".
  const long long tenThousandths = std::llround(std::fabs(degrees) * 600000.0);
  const long long whole = tenThousandths / 600000;
  const long long rest = tenThousandths % 600000;
  return Digits(whole, degreeDigits) + Digits(rest / 10000, 2) + "." + Digits(rest % 10000, 4) +
         "," + (degrees < 0 ? negative : positive);
}

// The receivers of this kind send a whole number, five characters wide ("00176", "-0028").
std::string AltitudeField(double elevation) {
  const long long rounded = std::llround(elevation);
  return rounded < 0 ? std::string("-").append(Digits(-rounded, 4)) : Digits(rounded, 5);
}

bool ParseAngle(std::string_view text, char positive, char negative, double limit, double& value) {
  double sign = 1;
  if (!text.empty() && (text.back() == positive || text.back() == negative)) {
    sign = text.back() == negative ? -1 : 1;
    text.remove_suffix(1);
  }
  if (!ParseReal(text, value) || std::fabs(value) > limit)
    return false;
  value *= sign;
  return true;
}

bool ParseUnsigned(std::string_view text, std::uint32_t& value) {
  double v = 0;
  // Fractions are refused, and the upper bound lies below 2^32 (4294967296), so the cast below
  // can't overflow.
  if (!ParseReal(text, v) || v < 0 || v > 4.0e9 || v != std::floor(v))
    return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool LoadLog(const std::string& path, std::vector<std::string>& lines) {
  // Only a file: a device or a pipe could block the open or never end.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the '\r' of a CR LF file. It is removed here because Burst adds its own
    // line end to each replayed sentence.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    // Blank lines and '#' comments are dropped. A log with nothing else leaves the list empty,
    // which the option parser refuses.
    if (!line.empty() && line[0] != '#')
      lines.push_back(line);
  }
  return true;
}

}  // namespace

// Exclusive-or of all the bytes: "GP" is 0x47 ^ 0x50 = 0x17, returned as "17". An empty body gives
// "00".
std::string NmeaChecksum(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body)
    sum ^= static_cast<unsigned char>(c);
  char text[3];
  std::snprintf(text, sizeof text, "%02X", sum & 0xFF);
  return text;
}

bool ParseGpsReceiverOptions(std::string_view text, GpsReceiverOptions& options,
                             std::string& error) {
  while (!text.empty()) {
    std::string_view item = text;
    if (item.substr(0, 4) == "log=") {
      text = {};
    } else {
      const std::size_t comma = item.find(',');
      item = item.substr(0, comma);
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    if (item.empty())
      continue;
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    bool ok = true;
    if (key == "lat") {
      ok = ParseAngle(value, 'N', 'S', 90, options.latitudeDeg);
    } else if (key == "lon") {
      ok = ParseAngle(value, 'E', 'W', 180, options.longitudeDeg);
    } else if (key == "alt") {
      ok = ParseReal(value, options.elevation) && std::fabs(options.elevation) < 99999;
    } else if (key == "unit") {
      ok = value == "M" || value == "F";
      if (ok)
        options.unit = value[0];
    } else if (key == "nofix" && value.empty()) {
      options.fix = false;
    } else if (key == "silent" && value.empty()) {
      options.silent = true;
    } else if (key == "deaf" && value.empty()) {
      options.deaf = true;
    } else if (key == "gga" && value.empty()) {
      options.ggaAtPowerUp = true;
    } else if (key == "power") {
      ok = value == "dtr" || value == "always";
      options.poweredByDtr = value == "dtr";
    } else if (key == "talker") {
      // Two capital letters: anything else would break the sentences it begins.
      ok = value.size() == 2 && std::isupper(static_cast<unsigned char>(value[0])) &&
           std::isupper(static_cast<unsigned char>(value[1]));
      options.talker = std::string(value);
    } else if (key == "noise") {
      ok = ParseReal(value, options.noisePercent) && options.noisePercent >= 0 &&
           options.noisePercent <= 100;
    } else if (key == "seed") {
      ok = ParseUnsigned(value, options.seed);
    } else if (key == "phase") {
      ok = ParseUnsigned(value, options.phaseMs);
    } else if (key == "period") {
      ok = ParseUnsigned(value, options.periodMs) && options.periodMs > 0;
    } else if (key == "clock") {
      // Seconds the receiver's clock is ahead (behind: negative), within a day.
      ok = ParseReal(value, options.clockOffsetS) && std::fabs(options.clockOffsetS) < 86400;
    } else if (key == "interval") {
      ok = ParseUnsigned(value, options.replayIntervalMs);
    } else if (key == "log") {
      options.logPath = std::string(value);
      options.logLines.clear();
      if (!LoadLog(options.logPath, options.logLines) || options.logLines.empty()) {
        error = "cannot replay log \"" + options.logPath + "\"";
        return false;
      }
    } else {
      error = "unknown receiver option \"" + std::string(item) + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value in receiver option \"" + std::string(item) + "\"";
      return false;
    }
  }
  return true;
}

// The noise generator takes its seed from options_, not from the moved-from parameter. This relies
// on options_ being declared before noise_ in the class. With DTR power the receiver stays off
// until SetModemOutputs raises it.
GpsReceiver::GpsReceiver(GpsReceiverOptions options, Micros start)
    : options_(std::move(options)), start_(start), noise_(options_.seed) {
  if (!options_.poweredByDtr)
    PowerUp(start);
}

void GpsReceiver::PowerUp(Micros now) {
  powerOffAt_ = kNever;
  if (powered_)
    return;
  powered_ = true;
  ggaOn_ = options_.ggaAtPowerUp;
  start_ = now;
  utcAtStart_ = UtcAt(now);
  lineFree_ = now;
  nextBurst_ = options_.silent ? kNever : now + Micros{options_.phaseMs} * 1000;
}

void GpsReceiver::CheckPower(Micros now) {
  if (now >= powerOffAt_)
    PowerDown();
}

// Queued characters and a half-received command are lost. The heard lines, the replay position and
// the GSV counter are kept, so the next power-up continues from them.
void GpsReceiver::PowerDown() {
  powered_ = false;
  powerOffAt_ = kNever;
  nextBurst_ = kNever;
  out_.clear();
  incoming_.clear();
}

void GpsReceiver::SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) {
  (void)stopBits;  // a second stop bit is read as idle line
  // The result affects both directions: Transmit ignores characters on a mismatch, and SendRaw
  // garbles those it queues from then on. Characters already queued keep their form.
  formatMatches_ = baud == kBaud && dataBits == 8 && (parity == 'N' || parity == 'n');
}

void GpsReceiver::SetModemOutputs(bool dtr, bool rts) {
  (void)rts;
  if (!options_.poweredByDtr)
    return;
  // The deadline is set only once, so repeated calls with DTR low do not prolong the hold-up.
  if (dtr)
    PowerUp(Now());
  else if (powered_ && powerOffAt_ == kNever)
    powerOffAt_ = Now() + kHoldUp;
}

void GpsReceiver::SetConnected(bool connected) {
  SetModemOutputs(connected, connected);
}

void GpsReceiver::Transmit(std::uint8_t byte) {
  // No timer switches the power off. An expired hold-up must be noticed here, before powered_ is
  // tested.
  CheckPower(Now());
  // Characters sent at another speed or format reach the receiver as framing garbage.
  if (!powered_ || !formatMatches_)
    return;
  // Either character ends a line. With CR LF, the LF finds nothing collected and is not recorded
  // as an empty line.
  if (byte == '\r' || byte == '\n') {
    if (!incoming_.empty())
      Hear(incoming_);
    incoming_.clear();
    return;
  }
  // Bounds the memory for input without a line end: characters past 256 are dropped, and the
  // shortened line is still passed to Hear.
  if (incoming_.size() < 256)
    incoming_ += static_cast<char>(byte);
}

void GpsReceiver::Hear(const std::string& line) {
  // Recorded before the deaf test, so HeardLines also shows commands that were ignored.
  heard_.push_back(line);
  if (options_.deaf)
    return;
  std::string_view command = line;
  // The commands match with or without a "*hh" checksum; without '*', find gives npos and the
  // whole line stays.
  command = command.substr(0, command.find('*'));
  if (command == "$PMGLI,00,B00,1,A,02")
    ggaOn_ = true;
  else if (command == "$PMGLI,00,B00,0,A,02")
    ggaOn_ = false;
}

void GpsReceiver::TimeAndDate(Micros at, std::string& time, std::string& date) const {
  constexpr Micros kLatency = 300'000;
  const Micros utc = utcAtStart_ + (at - start_) - kLatency +
                     static_cast<Micros>(std::llround(options_.clockOffsetS * 1e6));
  const long long hundredths = utc / 10000;
  const long long day = hundredths / 8'640'000;
  const long long seconds = hundredths / 100 % 86400;
  time = Digits(seconds / 3600, 2) + Digits(seconds / 60 % 60, 2) + Digits(seconds % 60, 2) + "." +
         Digits(hundredths % 100, 2);
  const CivilDate civil = CivilFromDays(day);
  date = Digits(civil.day, 2) + Digits(civil.month, 2) + Digits(civil.year % 100, 2);
}

void GpsReceiver::SendRaw(const std::string& line, Micros at) {
  // The sentences of one burst are all given the same time; lineFree_ makes each wait for the one
  // before it, so their characters never overlap.
  Micros t = std::max(at, lineFree_);
  for (const char c : line) {
    auto byte = static_cast<std::uint8_t>(c);
    // Noise flips one of the low seven bits, so a hit always changes the character but ASCII stays
    // ASCII. At zero percent the generator is not advanced at all.
    if (options_.noisePercent > 0 &&
        std::uniform_real_distribution<double>(0, 100)(noise_) < options_.noisePercent)
      byte = static_cast<std::uint8_t>(byte ^ (1u << (noise_() % 7)));
    // A wrong format is imitated by a shift with the top bit set: 'G' (0x47) arrives as 0xA3. No
    // garbled character can pass for ASCII.
    if (!formatMatches_)
      byte = static_cast<std::uint8_t>((byte >> 1) | 0x80);
    out_.push_back({byte, t});
    t += kCharacterTime;
  }
  lineFree_ = t;
}

void GpsReceiver::Send(const std::string& body, Micros at) {
  SendRaw("$" + body + "*" + NmeaChecksum(body) + "\r\n", at);
}

void GpsReceiver::Burst(Micros at) {
  if (!options_.logLines.empty()) {
    SendRaw(options_.logLines[replayNext_] + "\r\n", at);
    replayNext_ = (replayNext_ + 1) % options_.logLines.size();
    return;
  }
  const std::string& t = options_.talker;
  std::string time;
  std::string date;
  TimeAndDate(at, time, date);
  const std::string lat = AngleField(options_.latitudeDeg, 2, 'N', 'S');
  const std::string lon = AngleField(options_.longitudeDeg, 3, 'E', 'W');
  if (ggaOn_) {
    Send(t + "GGA," + time + "," + lat + "," + lon + (options_.fix ? ",1,06,2.1," : ",0,00,0.0,") +
             AltitudeField(options_.elevation) + "," + options_.unit + ",,,,",
         at);
  }
  Send(t + "RMC," + time + (options_.fix ? ",A," : ",V,") + lat + "," + lon + ",00.0,000.0," +
           date + ",01.,W",
       at);
  Send(options_.fix ? t + "GSA,A,3,19,15,03,18,22,11,,,,,,,3.5,2.1,2.7"
                    : t + "GSA,A,1,,,,,,,,,,,,,,,",
       at);
  static const char* const kSatellites[3] = {
      "19,77,349,45,03,68,117,41,22,39,052,52,11,35,274,56",
      "15,22,062,52,14,21,106,,16,10,171,,18,10,040,47",
      "01,08,146,,20,04,211,,08,02,294,,28,02,328,",
  };
  Send(t + "GSV,3," + std::to_string(gsvNext_) + ",12," + kSatellites[gsvNext_ - 1], at);
  gsvNext_ = gsvNext_ % 3 + 1;
}

void GpsReceiver::Generate(Micros now) {
  while (nextBurst_ <= now) {
    // The next burst is reckoned from the scheduled time, not from now, so late calls cause no
    // drift. After a long gap the loop produces every missed burst with its own times.
    const Micros at = nextBurst_;
    Burst(at);
    if (options_.logLines.empty())
      nextBurst_ = at + Micros{options_.periodMs} * 1000;
    else if (options_.replayIntervalMs == 0)
      nextBurst_ = lineFree_;  // back to back, as fast as the line carries them
    else
      nextBurst_ = at + Micros{options_.replayIntervalMs} * 1000;
  }
}

bool GpsReceiver::Receive(std::uint8_t& byte, Micros now) {
  // Capping at the power-off time keeps bursts that would fall after it from advancing the replay
  // and GSV positions. CheckPower then clears whatever is still queued.
  Generate(std::min(now, powerOffAt_));
  CheckPower(now);
  // Queue times only increase, so looking at the front is enough. At most one character is handed
  // over per call.
  if (out_.empty() || out_.front().at > now)
    return false;
  byte = out_.front().byte;
  out_.pop_front();
  return true;
}

Micros GpsReceiver::NextReceiveTime() const {
  // With nothing queued, the next burst is the next event. The power-off time counts too, so the
  // result can be a moment at which Receive returns no character.
  const Micros next = out_.empty() ? nextBurst_ : out_.front().at;
  return std::min(next, powerOffAt_);
}

std::unique_ptr<SerialLine> MakeSimulatedReceiver(std::string_view text) {
  GpsReceiverOptions options;
  std::string error;
  if (!ParseGpsReceiverOptions(text, options, error)) {
    std::cerr << "simulated receiver: " << ShownText(error, 200) << "\n";
    return nullptr;
  }
  return std::make_unique<GpsReceiver>(std::move(options), Now());
}

void RegisterSimulatedReceiver() {
  SetSimulatedLineFactory(&MakeSimulatedReceiver);
}

}  // namespace pc
