// The simulated receiver, driven directly through its line interface on a made-up clock.
#include "platform/host/lines/gpsreceiver.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"

#include <string>
#include <vector>

namespace {

using pc::GpsReceiver;
using pc::GpsReceiverOptions;
using pc::Micros;

// The two members grow together, so times[i] is the moment at which text[i] arrived and both have
// the same length.
struct Received {
  std::string text;
  std::vector<Micros> times;
};

// Takes every byte the receiver offers up to `until`, each at the moment it is offered.
Received Collect(GpsReceiver& line, Micros until) {
  // A byte due exactly at `until` is still taken. A later one stays with the receiver, so a second
  // Collect on the same line carries on where the first stopped. An unpowered receiver reports
  // kNever, which ends the loop at once.
  Received r;
  for (;;) {
    const Micros t = line.NextReceiveTime();
    if (t > until)
      break;
    std::uint8_t byte = 0;
    // Receive can decline to deliver a byte; nothing is recorded then, and the loop asks for the
    // next time again.
    if (line.Receive(byte, t)) {
      r.text += static_cast<char>(byte);
      r.times.push_back(t);
    }
  }
  return r;
}

// Splits at CR LF and drops the separators. Text ending in CR LF yields no empty last entry, but a
// sentence cut off by the end of collecting is kept as a partial one, so it counts in the size
// checks below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Checksum worked out independently of the receiver's own helper.
bool ValidChecksum(const std::string& line) {
  const std::size_t star = line.find('*');
  // star + 3 == size means that exactly two characters follow the star, with no line ending left
  // on.
  if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 != line.size())
    return false;
  // The sum is the XOR of all characters strictly between '$' and '*'.
  unsigned sum = 0;
  for (std::size_t i = 1; i < star; ++i)
    sum ^= static_cast<unsigned char>(line[i]);
  return std::stoul(line.substr(star + 1), nullptr, 16) == sum;
}

// Adds the CR LF itself, so callers pass the bare sentence; HeardLines later returns it without
// the line ending.
void Command(GpsReceiver& line, const std::string& text) {
  for (const char c : text + "\r\n")
    line.Transmit(static_cast<std::uint8_t>(c));
}

// A parse failure marks the test as failed but does not stop it, so the options are returned
// either way.
GpsReceiverOptions Parsed(const std::string& text) {
  GpsReceiverOptions options;
  std::string error;
  EXPECT_TRUE(pc::ParseGpsReceiverOptions(text, options, error)) << error;
  return options;
}

TEST(GpsReceiver, PoweredByDtrSendsHalfASecondLaterAtLineSpeed) {
  pc::UseVirtualClock();  // DTR changes take effect at machine time 0
  GpsReceiver line(GpsReceiverOptions{}, 0);
  EXPECT_EQ(line.NextReceiveTime(), pc::kNever);
  line.SetModemOutputs(false, false);
  EXPECT_EQ(Collect(line, 10'000'000).text, "");

  line.SetModemOutputs(true, true);
  // Stopping at 1.4 s keeps out the next burst, due at 1.5 s, so exactly one set of three
  // sentences is seen.
  const Received r = Collect(line, 1'400'000);
  const std::vector<std::string> lines = Lines(r.text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 7), "$GPRMC,");
  EXPECT_EQ(lines[1].substr(0, 7), "$GPGSA,");
  EXPECT_EQ(lines[2].substr(0, 11), "$GPGSV,3,1,");
  for (const std::string& l : lines)
    EXPECT_TRUE(ValidChecksum(l)) << l;
  ASSERT_FALSE(r.times.empty());
  EXPECT_EQ(r.times.front(), 500'000);
  // 10 bits / 9600 baud = 1041.67 µs, rounded to 1042. The equal gaps also show that the three
  // sentences follow each other without a pause.
  for (std::size_t i = 1; i < r.times.size(); ++i)
    ASSERT_EQ(r.times[i] - r.times[i - 1], 1042) << "byte " << i;  // 10 bits at 9600 baud

  // Dropping DTR switches it off after 100 ms on its supply capacitor, still listening.
  pc::AdvanceVirtualClock(1'450'000);
  // The drop happens at 1.45 s, so power lasts until 1.55 s. The burst at 1.5 s therefore gets
  // only 50 ms, about 48 characters, before it is cut off.
  line.SetModemOutputs(false, false);
  Command(line, "$PMGLI,00,B00,1,A,02");
  EXPECT_EQ(line.HeardLines().size(), 1u);
  const Received after = Collect(line, 10'000'000);
  ASSERT_FALSE(after.text.empty());  // the burst at 1.5 s begins
  EXPECT_LT(after.times.back(), 1'550'000);
  EXPECT_EQ(line.NextReceiveTime(), pc::kNever);
  EXPECT_FALSE(line.Powered());
  // The clock now stands at 2.45 s, well past the switch-off, so the next command must go unheard
  // and the count stays at 1.
  pc::AdvanceVirtualClock(1'000'000);
  Command(line, "$PMGLI,00,B00,0,A,02");
  EXPECT_EQ(line.HeardLines().size(), 1u);
}

// The receiver's clock is the machine's UTC (on the virtual clock 2027-01-05T12:00:00.30Z at 0),
// its sentences stamped 0.3 s before they leave, moved by clock=SECONDS; RMC carries its date.
TEST(GpsReceiver, ItsClockIsTheMachinesMovedByTheOffsetGiven) {
  const struct {
    const char* options;
    const char* time;
    const char* date;
  } cases[] = {
      {"power=always,gga,phase=0", "120000.00", "050127"},
      {"power=always,gga,phase=0,clock=2.4", "120002.40", "050127"},
      {"power=always,gga,phase=0,clock=-43200.5", "235959.50", "040127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    pc::UseVirtualClock();
    GpsReceiver line(Parsed(c.options), 0);
    const std::vector<std::string> lines = Lines(Collect(line, 900'000).text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 17), std::string("$GPGGA,") + c.time + ",");
    EXPECT_EQ(lines[1].substr(0, 17), std::string("$GPRMC,") + c.time + ",");
    EXPECT_NE(lines[1].find(std::string(",") + c.date + ","), std::string::npos) << lines[1];
  }
  for (const char* bad : {"clock=", "clock=x", "clock=86400", "clock=-90000"}) {
    pc::GpsReceiverOptions options;
    std::string error;
    EXPECT_FALSE(pc::ParseGpsReceiverOptions(bad, options, error)) << bad;
  }
}

TEST(GpsReceiver, CommandsSwitchTheGgaReport) {
  GpsReceiver line(Parsed("power=always,phase=0"), 0);
  Command(line, "$PMGLI,00,B00,1,A,02");
  EXPECT_TRUE(line.GgaOn());
  // With phase=0 the bursts start at 0 s and 1 s, so 900 ms covers only the first: GGA plus the
  // usual three sentences.
  std::vector<std::string> lines = Lines(Collect(line, 900'000).text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "$GPGGA,120000.00,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*" +
                          pc::NmeaChecksum(lines[0].substr(1, lines[0].size() - 4)));
  EXPECT_TRUE(ValidChecksum(lines[0]));
  EXPECT_EQ(lines[1].substr(0, 17), "$GPRMC,120000.00,");

  // Sent between two bursts, so the one at 1 s is already without GGA. Its GSV sentence is number
  // 2 of 3, where the first burst of a receiver carries number 1.
  Command(line, "$PMGLI,00,B00,0,A,02");
  EXPECT_FALSE(line.GgaOn());
  lines = Lines(Collect(line, 1'900'000).text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 17), "$GPRMC,120001.00,");
  EXPECT_EQ(lines[2].substr(0, 11), "$GPGSV,3,2,");
  EXPECT_EQ(line.HeardLines(),
            (std::vector<std::string>{"$PMGLI,00,B00,1,A,02", "$PMGLI,00,B00,0,A,02"}));
}

TEST(GpsReceiver, PositionElevationUnitTalkerAndNoFix) {
  struct Case {
    const char* options;
    const char* gga;  // without time and checksum
  };
  // Degrees become degrees and minutes: 33.86 is 33 and 0.86 * 60 = 51.6, hence 3351.6000, and
  // 0.125 is 00007.5000. A minus sign means the same as S. Elevation fills five characters
  // including its sign, and without a fix the position is still sent while quality, satellites and
  // dilution go to zero.
  const Case cases[] = {
      {"lat=33.86S,lon=151.21E,alt=-12,talker=GN",
       "$GNGGA,3351.6000,S,15112.6000,E,1,06,2.1,-0012,M,,,,"},
      {"lat=-33.86,lon=151.21,alt=166,unit=F",
       "$GPGGA,3351.6000,S,15112.6000,E,1,06,2.1,00166,F,,,,"},
      {"lat=0,lon=0.125W", "$GPGGA,0000.0000,N,00007.5000,W,1,06,2.1,00275,M,,,,"},
      {"nofix", "$GPGGA,3855.4300,N,09446.5300,W,0,00,0.0,00275,M,,,,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    GpsReceiver line(Parsed(std::string("power=always,gga,") + c.options), 0);
    const std::vector<std::string> lines = Lines(Collect(line, 900'000).text);
    ASSERT_FALSE(lines.empty());
    std::string gga = lines[0];
    ASSERT_TRUE(ValidChecksum(gga)) << gga;
    gga.erase(gga.size() - 3);               // checksum
    // "$GPGGA," is 7 characters long, so this removes the time field together with the comma after
    // it.
    gga.erase(7, gga.find(',', 7) + 1 - 7);  // time
    EXPECT_EQ(gga, c.gga);
  }
}

TEST(GpsReceiver, SilentDeafNoiseAndWrongSpeed) {
  // A silent receiver still hears commands but sends nothing; a deaf one sends its reports but
  // does not act on commands.
  GpsReceiver silent(Parsed("silent,power=always"), 0);
  Command(silent, "$PMGLI,00,B00,1,A,02");
  EXPECT_EQ(Collect(silent, 5'000'000).text, "");
  EXPECT_EQ(silent.HeardLines().size(), 1u);

  GpsReceiver deaf(Parsed("deaf,power=always"), 0);
  Command(deaf, "$PMGLI,00,B00,1,A,02");
  EXPECT_EQ(Collect(deaf, 3'000'000).text.find("GGA"), std::string::npos);

  GpsReceiver clean(Parsed("power=always,gga"), 0);
  GpsReceiver noisy(Parsed("power=always,gga,noise=5,seed=7"), 0);
  GpsReceiver noisyAgain(Parsed("power=always,gga,noise=5,seed=7"), 0);
  const std::string a = Collect(clean, 5'000'000).text;
  const std::string b = Collect(noisy, 5'000'000).text;
  // Noise changes bytes without adding or losing any, which lets the two texts be compared
  // position by position.
  ASSERT_EQ(a.size(), b.size());
  int differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ += a[i] != b[i];
  // The bounds, 2% and 10% of the bytes, leave room on both sides of noise=5.
  EXPECT_GT(differ, static_cast<int>(a.size()) / 50);
  EXPECT_LT(differ, static_cast<int>(a.size()) / 10);
  EXPECT_EQ(Collect(noisyAgain, 5'000'000).text, b);  // the same seed, the same noise

  GpsReceiver wrongSpeed(Parsed("power=always"), 0);
  // The computer's side is set to 4800 baud against the receiver's 9600, so characters are garbled
  // in both directions: the command is not understood and no '$' arrives.
  wrongSpeed.SetFormat(4800, 8, 'N', 1);
  Command(wrongSpeed, "$PMGLI,00,B00,1,A,02");
  EXPECT_FALSE(wrongSpeed.GgaOn());
  EXPECT_EQ(Collect(wrongSpeed, 900'000).text.find('$'), std::string::npos);
}

TEST(GpsReceiver, ReplaysALogOneSentenceAtATime) {
  const std::string log = std::string(TESTDATA_DIR) + "/nmea/logs/magellan315.log";
  GpsReceiver line(Parsed("power=always,phase=100,interval=300,log=" + log), 0);
  // The fourth sentence is due at 1000 ms, just after this stops.
  const Received r = Collect(line, 990'000);
  const std::vector<std::string> lines = Lines(r.text);
  ASSERT_EQ(lines.size(), 3u);  // at 100, 400 and 700 ms
  EXPECT_EQ(lines[0], "$GPGLL,3908.8199,N,00023.0832,W,120824.758,A*22");
  EXPECT_EQ(lines[1], "$GPGGA,120824.76,3908.8199,N,00023.0832,W,1,06,2.1,00176,M,,,,*39");
  // The index skips the first sentence and its CR LF, landing on the first byte of the second one.
  EXPECT_EQ(r.times[lines[0].size() + 2], 400'000);
  // Commands do not change a recording.
  Command(line, "$PMGLI,00,B00,0,A,02");
  // Covers the sentence at 1000 ms but not the one at 1300 ms.
  EXPECT_EQ(Lines(Collect(line, 1'290'000).text),
            (std::vector<std::string>{"$GPGSA,A,3,19,15,03,18,22,11,,,,,,,3.5,2.1,2.7*34"}));
}

TEST(GpsReceiver, IntervalZeroReplaysBackToBack) {
  // A long log at the line's own pace: each sentence starts as the one before it ends.
  const std::string log = std::string(TESTDATA_DIR) + "/nmea/logs/magellan315.log";
  GpsReceiver line(Parsed("power=always,phase=0,interval=0,log=" + log), 0);
  const Received r = Collect(line, 2'000'000);
  ASSERT_GE(r.times.size(), 2u);
  for (std::size_t i = 1; i < r.times.size(); ++i)
    ASSERT_EQ(r.times[i] - r.times[i - 1], 1042) << i;
  // 2,000,000 / 1042 gives 1919 whole steps, and the byte at time 0 makes 1920.
  EXPECT_EQ(r.times.size(), 2'000'000 / 1042 + 1) << "the line never idles";
  EXPECT_EQ(Lines(r.text).front(), "$GPGLL,3908.8199,N,00023.0832,W,120824.758,A*22");
}

TEST(GpsReceiverOptions, RejectsWhatItDoesNotKnow) {
  const char* const bad[] = {
      "lat=91", "lon=181W", "unit=K", "talker=G", "noise=101", "period=0", "power=sometimes", "fix",
      "nofix=1", "log=/nonexistent/file.log", "alt=x",
      // a talker that is not two capital letters would break every sentence it begins
      "talker=G\n", "talker=G*", "talker=g1",
      // a device is no log: it could block the open or never end
      "log=/dev/zero"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    GpsReceiverOptions options;
    std::string error;
    EXPECT_FALSE(pc::ParseGpsReceiverOptions(text, options, error));
    EXPECT_FALSE(error.empty());
  }
  // Empty items, as left by the trailing commas, are accepted.
  const GpsReceiverOptions o = Parsed("lat=48.14N,lon=11.575E,alt=519,phase=0,,");
  EXPECT_DOUBLE_EQ(o.latitudeDeg, 48.14);
  EXPECT_DOUBLE_EQ(o.longitudeDeg, 11.575);
  EXPECT_DOUBLE_EQ(o.elevation, 519);
  EXPECT_EQ(o.phaseMs, 0u);
  // Options that do not parse yield a null pointer instead of a receiver with defaults.
  EXPECT_EQ(pc::MakeSimulatedReceiver("bogus"), nullptr);
}

}  // namespace
