// The receiver dialogue and the main sequence on the emulated machine and the virtual clock:
// the real driver and UART, with a scripted line or the simulated receiver at the far end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/lines/gpsreceiver.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/streamline.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/dialogue.h"
#include "position/options.h"
#include "position/position.h"
#include "position/runreport.h"
#include "serial/comport.h"
#include "tests/support/files.h"
#include "tests/support/nmea.h"
#include "tests/support/scripted_line.h"
#include "tests/support/talkative.h"

namespace {

namespace fs = std::filesystem;
using pc::Micros;
using testsupport::ReadFileBytes;

constexpr Micros kMs = 1000;
constexpr Micros kCharTime = 1042;  // 9600 baud, 10 bits
const std::string kOn = "$PMGLI,00,B00,1,A,02\r\n";
const std::string kOff = "$PMGLI,00,B00,0,A,02\r\n";

using testsupport::Nmea;

const std::string kGgaBody = "GPGGA,120824.76,3908.8199,N,00023.0832,W,1,06,2.1,00176,M,,,,";
// Another position, whose checksum (2B) has a letter in it.
const std::string kOtherGgaBody = "GPGGA,120825.76,4807.0380,N,01131.0000,E,1,08,0.9,00545,M,,,,";
const std::string kRmcBody = "GPRMC,120824.76,A,3908.8199,N,00023.0832,W,00.0,000.0,130305,01.,W";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string Row(int row) {
  std::string text = pc::RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::ResetCpu();
    pc::StartHeadless();
    pc::ResetKeyboard();
    pc::UseScriptedKeyboard();
    pc::ResetScreen(0x07);
    pc::ClearToneRecord();
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    fixloc::AttemptCount = 0;
    old_ = fs::current_path();
    char pattern[] = "/tmp/fixloc-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    for (std::uint8_t port = 1; port <= 4; ++port)
      fixloc::ComClose(port);  // gives back the rings of a port a test left open
    pc::RemoveSerialHardware();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // COM1 is the scripted line; the other ports have no UART.
  pc::ScriptedLine& InstallScripted() {
    auto line = std::make_unique<pc::ScriptedLine>();
    pc::ScriptedLine& ref = *line;
    std::unique_ptr<pc::SerialLine> lines[4];
    lines[0] = std::move(line);
    pc::InstallSerialHardwareWith(lines);
    return ref;
  }
  pc::GpsReceiver& InstallReceiver(const std::string& options) {
    pc::GpsReceiverOptions o;
    std::string error;
    EXPECT_TRUE(pc::ParseGpsReceiverOptions(options, o, error)) << error;
    auto line = std::make_unique<pc::GpsReceiver>(o, pc::Now());
    pc::GpsReceiver& ref = *line;
    std::unique_ptr<pc::SerialLine> lines[4];
    lines[0] = std::move(line);
    pc::InstallSerialHardwareWith(lines);
    return ref;
  }
  static void Run(const std::vector<const char*>& parameters) {
    static char name[] = "fixloc";
    std::vector<char*> args{name};
    for (const char* a : parameters)
      args.push_back(const_cast<char*>(a));
    pc::InitRuntime(static_cast<int>(args.size()), args.data());
    fixloc::ParseCommandLine(nullptr);
    EXPECT_EQ(fixloc::RunFixloc(), 0);
  }
  static std::string FileContents() { return ReadFileBytes("VHFQTH.DAT"); }
  // A 500 Hz beep of 500 ms, exactly once.
  static ::testing::AssertionResult BeepedOnce() {
    const auto& tones = pc::RecordedTones();
    if (tones.size() != 1 || tones[0].hz != 500 || tones[0].durationMicros != 500 * kMs)
      return ::testing::AssertionFailure() << tones.size() << " tones";
    return ::testing::AssertionSuccess();
  }
  // Opens COM1 and lets the capture begin from a known state.
  static void Open() {
    ASSERT_TRUE(fixloc::OpenReceiverPort(1));
    ASSERT_TRUE(fixloc::DiscardStaleInput(1));
  }
  fs::path old_, dir_;
};

TEST_F(Dialogue, SimulatedReceiverDisplayAndWrite) {
  pc::GpsReceiver& receiver = InstallReceiver("");
  Run({"/D", "/W"});
  EXPECT_EQ(FileContents(), "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW");
  EXPECT_EQ(Row(18), "                        File VHFQTH.DAT has been revised.");
  EXPECT_EQ(Row(19).substr(0, 39), "Data        : $GPGGA,120000.54,3855.430");
  EXPECT_EQ(Row(19).back(), '*');
  EXPECT_EQ(Row(20), "Latitude    :  38°  55'  25.8\" N");
  EXPECT_EQ(Row(21), "Longitude   :  94°  46'  31.8\" W");
  EXPECT_EQ(Row(22), "Grid square :  EM28OW");
  EXPECT_EQ(Row(23), "Elevation   :  275 meters");
  EXPECT_TRUE(pc::RecordedTones().empty());
  // The first burst comes half a second after DTR rises: four attempts of 150 ms.
  EXPECT_EQ(fixloc::AttemptCount, 4);
  std::vector<std::string> heard = receiver.HeardLines();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard.back(), "$PMGLI,00,B00,0,A,02");
  heard.pop_back();
  for (const std::string& h : heard)
    EXPECT_EQ(h, "$PMGLI,00,B00,1,A,02");
  EXPECT_FALSE(receiver.Powered());  // the port was closed (DTR down)
  EXPECT_GE(pc::Now(), (600 + 2000) * kMs);
  EXPECT_LT(pc::Now(), (800 + 2000) * kMs);
}

TEST_F(Dialogue, WriteAloneLeavesTheScreenAndWritesOnlyTheConfirmation) {
  InstallReceiver("lat=48.1348333N,lon=11.575E,alt=519");
  pc::GotoXY(1, 10);
  pc::WriteText("C:\\> previous output");
  Run({"/w"});
  EXPECT_EQ(FileContents(), "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD");
  EXPECT_EQ(Row(10), "C:\\> previous output");
  EXPECT_EQ(Row(25), "                        File VHFQTH.DAT has been revised.");
  for (int row = 1; row <= 24; ++row) {
    if (row != 10) {
      EXPECT_EQ(Row(row), "") << "row " << row;
    }
  }
}

TEST_F(Dialogue, UnrecognisedParametersCaptureSilently) {
  pc::GpsReceiver& receiver = InstallReceiver("");
  Run({"x", "y", "z"});
  EXPECT_EQ(fixloc::Sentence.substr(0, 7), "$GPGGA,");  // captured, on COM1
  EXPECT_FALSE(receiver.HeardLines().empty());
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(Row(row), "") << "row " << row;
  EXPECT_FALSE(fs::exists("VHFQTH.DAT"));
}

TEST_F(Dialogue, ReadOnlyLocationFileGivesTheReportWithoutConfirmation) {
  InstallReceiver("");
  std::ofstream("VHFQTH.DAT") << "old";
  fs::permissions("VHFQTH.DAT", fs::perms::owner_read);
  Run({"/D", "/W"});
  EXPECT_EQ(FileContents(), "old");
  // No confirmation moved the cursor, so the report starts at the top of the cleared screen.
  EXPECT_EQ(Row(5), "Grid square :  EM28OW");
  EXPECT_EQ(Row(6), "Elevation   :  275 meters");
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(Row(row).find("revised"), std::string::npos) << "row " << row;
  EXPECT_TRUE(pc::RecordedTones().empty());
}

TEST_F(Dialogue, SilentReceiverTimesOutAfterFiftyAttemptsAndStillSwitchesOff) {
  pc::ScriptedLine& line = InstallScripted();
  Run({"/D", "/W"});
  std::string expected;
  for (int i = 0; i < fixloc::MaxAttempts; ++i)
    expected += kOn;
  EXPECT_EQ(line.SentText(), expected + kOff);
  EXPECT_EQ(fixloc::AttemptCount, 50);
  EXPECT_EQ(Row(25), std::string(29, ' ') + "Time out - try again.");
  EXPECT_TRUE(BeepedOnce());
  EXPECT_FALSE(fs::exists("VHFQTH.DAT"));
  EXPECT_EQ(line.LastFormat().baud, 9600u);
  EXPECT_EQ(line.LastFormat().dataBits, 8);
  EXPECT_EQ(line.LastFormat().parity, 'N');
  EXPECT_EQ(line.LastFormat().stopBits, 1);
  // 50 x 150 ms, the beep and the closing delay.
  EXPECT_GE(pc::Now(), (7500 + 500 + 2000) * kMs);
  EXPECT_LT(pc::Now(), (7500 + 500 + 2000 + 300) * kMs);
}

TEST_F(Dialogue, PortThatCannotBeOpened) {
  for (const char* parameter : {"/2", "/D2"}) {  // no UART at COM2; port 0
    SCOPED_TRACE(parameter);
    pc::UseVirtualClock();
    pc::ResetScreen(0x07);
    pc::ClearToneRecord();
    pc::ScriptedLine& line = InstallScripted();
    Run({parameter});
    EXPECT_EQ(Row(25),
              std::string(14, ' ') + "There is a problem opening the serial port.  Try again.");
    EXPECT_TRUE(BeepedOnce());
    EXPECT_EQ(line.SentText(), "");
    EXPECT_GE(pc::Now(), 2500 * kMs);
    EXPECT_LT(pc::Now(), 2600 * kMs);
  }
}

TEST_F(Dialogue, StaleInputIsDroppedBeforeTheFirstCommand) {
  pc::ScriptedLine& line = InstallScripted();
  ASSERT_TRUE(fixloc::OpenReceiverPort(1));
  // The receiver was already talking: 100 characters wait when the discarding starts.
  line.Feed(std::string(100, 'x'), pc::Now(), kCharTime);
  pc::AdvanceVirtualClock(200 * kMs);
  ASSERT_LT(fixloc::ComBufferCount(1, 'I'), fixloc::InputBufferSize);
  EXPECT_TRUE(fixloc::DiscardStaleInput(1));
  EXPECT_EQ(fixloc::ComBufferCount(1, 'I'), fixloc::InputBufferSize);
  EXPECT_EQ(line.SentText(), "");
}

TEST_F(Dialogue, KeyWhileStaleInputKeepsComing) {
  pc::ScriptedLine& line = InstallScripted();
  ASSERT_TRUE(fixloc::OpenReceiverPort(1));
  line.Feed(std::string(10, 'x'), pc::Now(), kCharTime);
  pc::AdvanceVirtualClock(50 * kMs);
  pc::ScriptKeys("k");
  EXPECT_FALSE(fixloc::DiscardStaleInput(1));
  EXPECT_EQ(fixloc::ComBufferCount(1, 'I'), fixloc::InputBufferSize - 9);  // one taken
  EXPECT_TRUE(pc::KeyPressed());                                           // the key stays
  // An empty buffer ends the loop even with a key waiting.
  pc::ScriptKeys("k");
  while (fixloc::ComBufferCount(1, 'I') < fixloc::InputBufferSize)
    fixloc::ComReadChar(1);
  EXPECT_TRUE(fixloc::DiscardStaleInput(1));
}

// A key (Ctrl-C is one) ends the capture with the time-out report; the off-command still goes out
// whole before the port is closed, the key waiting or not, and the closing delay follows.
TEST_F(Dialogue, KeyPressEndsTheCaptureWithTheTimeOut) {
  pc::ScriptedLine& line = InstallScripted();
  pc::ScriptKeys("\x03", 400 * kMs);  // during the third attempt's wait
  Run({"/d"});
  EXPECT_EQ(fixloc::AttemptCount, 3);
  EXPECT_EQ(line.SentText(), kOn + kOn + kOn + kOff);
  EXPECT_EQ(Row(25), std::string(29, ' ') + "Time out - try again.");
  EXPECT_TRUE(BeepedOnce());
  EXPECT_TRUE(pc::KeyPressed());  // the key stays unread
  // The third wait ends with the key at 400 ms, then the beep, the off-command and the closing
  // delay.
  EXPECT_GE(pc::Now(), (400 + 500 + 2000) * kMs);
  EXPECT_LT(pc::Now(), (400 + 500 + fixloc::OffCommandDrainMs + 2000) * kMs);
}

TEST_F(Dialogue, CaptureCases) {
  struct Case {
    const char* what;
    std::string feed;  // arriving from 50 ms after the first command, at line speed
    bool captured;
    std::string sentence;  // captured text
    int attempts;
  };
  const std::string gga = Nmea(kGgaBody);
  const std::string ggaText = "$" + kGgaBody + "*";
  // Behind every sentence that must be refused comes a good one with another position, so that
  // taking the bad one shows.
  const std::string other = Nmea(kOtherGgaBody);
  const std::string otherText = "$" + kOtherGgaBody + "*";
  std::string badChecksum = gga;
  badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
  // A GGA whose text up to its "*" is exactly 255 characters, and one a character longer.
  const std::string longBody = kGgaBody + std::string(255 - 2 - kGgaBody.size(), '0');
  const std::string tooLongBody = longBody + "0";
  const Case cases[] = {
      {"GGA at once", gga, true, ggaText, 1},
      {"lower-case checksum", otherText + "2b\r\n", true, otherText, 1},
      // The line ends at the "*": there is no checksum to verify.
      {"no checksum", ggaText + "\r\n", true, ggaText, 1},
      {"no checksum, LF alone", ggaText + "\n", true, ggaText, 1},
      // An attempt reads every sentence that has begun in what waits: the RMC is read and
      // refused, then the GGA behind it is read to its end.
      {"RMC first", Nmea(kRmcBody) + other, true, otherText, 1},
      {"inside a sentence first", gga.substr(gga.size() - 7) + other, true, otherText, 1},
      {"other talkers", Nmea("GNGGA" + kGgaBody.substr(5)), true,
       "$GNGGA" + kGgaBody.substr(5) + "*", 1},
      {"checksum wrong", badChecksum + other, true, otherText, 1},
      {"checksum wrong, lower-case", otherText + "2c\r\n" + gga, true, ggaText, 1},
      {"checksum of one digit", ggaText + "3\r\n" + other, true, otherText, 1},
      {"checksum not hex", ggaText + "G9\r\n" + other, true, otherText, 1},
      {"impossible position first",
       Nmea("GPGGA,120824.76,9959.0000,N,00023.0832,W,1,06,2.1,00176,M,,,,") + other, true,
       otherText, 1},
      // Given up at 255 characters in the first attempt; the next ones drop its rest.
      {"a line too long first", "$GPGGA," + std::string(400, '1') + "\r\n" + other, true, otherText,
       3},
      {"a line without end running into a GGA", "$GPGGA," + std::string(300, '1') + other, true,
       otherText, 2},
      {"no fix", Nmea("GPGGA,014413.08,3728.0549,N,12213.8639,W,0,00,0.0,00019,M,-0028,M,,"), false,
       "", 50},
      {"simulation", Nmea("GPGGA,125106,3854.5087,N,07726.4523,W,8,10,2.0,268.8,M,-33.9,M,,"),
       false, "", 50},
      {"ended by CR", "$" + kGgaBody + "\r\n", false, "", 50},
      {"a sentence cut short before a GGA", "$GPGGA,030130" + other, true, otherText, 1},
      {"truncated into the next sentence",
       "$GPGGA,030130$GPGLL,2638.1728,N,08011.3893,W,030131.000,A,A*41\r\n", false, "", 50},
      {"255 characters", Nmea(longBody), true, "$" + longBody + "*", 1},
      {"256 characters", Nmea(tooLongBody), false, "", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    Open();
    line.Feed(c.feed, pc::Now() + 50 * kMs, kCharTime);
    EXPECT_EQ(fixloc::CaptureGga(1), c.captured);
    EXPECT_EQ(fixloc::GgaCaptured, c.captured);
    if (c.captured) {
      EXPECT_EQ(fixloc::Sentence, c.sentence);
    }
    EXPECT_EQ(fixloc::AttemptCount, c.attempts);
    EXPECT_EQ(Count(line.SentText(), kOn), c.attempts);
    fixloc::ReleaseReceiver(1);
    pc::AdvanceVirtualClock(10 * kMs);  // the last characters leave the UART
    EXPECT_EQ(line.SentText().substr(line.SentText().size() - kOff.size()), kOff);
  }
}

// Each kind of refused GGA is said once on standard error, with its reason and the first
// sentence of its kind; the screen shows nothing of it and the good GGA behind them is taken.
TEST_F(Dialogue, ARefusedGgaIsSaidOncePerKind) {
  const std::string noFix = Nmea("GPGGA,120820,3908.8199,N,00023.0832,W,0,00,,,M,,,,");
  const std::string noHemisphere = Nmea("GPGGA,120821,3908.8199,,00023.0832,W,1,06,2.1,176,M,,,,");
  const std::string over90 = Nmea("GPGGA,120822,9108.8199,N,00023.0832,W,1,06,2.1,176,M,,,,");
  const std::string minutes60 = Nmea("GPGGA,120823,3960.0000,N,00023.0832,W,1,06,2.1,176,M,,,,");
  const std::string simulation = Nmea("GPGGA,120823,3908.8199,N,00023.0832,W,8,06,2.1,176,M,,,,");
  const std::string form = Nmea("GPGGA,120823,398.8199,N,00023.0832,W,1,06,2.1,176,M,,,,");
  const std::string altitude = Nmea("GPGGA,120823,3908.8199,N,00023.0832,W,1,06,2.1,1x,M,,,,");
  const std::string high = Nmea("GPGGA,120823,3908.8199,N,00023.0832,W,1,06,2.1,200000,M,,,,");
  std::string badChecksum = Nmea(kOtherGgaBody);
  badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
  auto text = [](const std::string& sentence) { return sentence.substr(0, sentence.size() - 2); };
  const std::string feed = noFix + noHemisphere + noFix + over90 + minutes60 + simulation + form +
                           altitude + high + badChecksum + over90 + Nmea(kGgaBody);
  fixloc::TakeNotes();
  pc::ScriptedLine& line = InstallScripted();
  Open();
  line.Feed(feed, pc::Now() + 50 * kMs, kCharTime);
  ASSERT_TRUE(fixloc::CaptureGga(1));
  EXPECT_EQ(fixloc::Sentence, "$" + kGgaBody + "*");
  fixloc::ReleaseReceiver(1);
  const std::string head = "passed over a GGA sentence with ";
  const std::vector<std::string> expected = {
      head + "no fix (fix quality 0: the receiver is still searching): " + text(noFix),
      head + "a hemisphere letter missing or other than N, S, E or W: " + text(noHemisphere),
      head + "a latitude over 90 or a longitude over 180 degrees: " + text(over90),
      head + "minutes of 60 or more: " + text(minutes60),
      head + "a fix quality other than 1 to 7 (8 is a simulation): " + text(simulation),
      head + "a latitude or longitude that is not ddmm.mmm or dddmm.mmm: " + text(form),
      head + "an altitude that is not a number: " + text(altitude),
      head + "an elevation more than 100 km from the sea: " + text(high),
      head + "its checksum does not match (characters lost or changed on the line): " +
          text(badChecksum),
  };
  EXPECT_EQ(fixloc::TakeNotes(), expected);
  EXPECT_EQ(pc::RowText(1).find("passed"), std::string::npos);
}

// Sentences handed over as a block at the device's own pace are read without a look at the clock
// for each character (the host's clock on a real run): 75 characters more in the block cost
// almost no clock reads more. (Each character used to cost three: the bound of its wait, the key
// look's, and the machine's look for what is due later.)
// The capture keeps the GGA as its decoder read it, and the date of the RMC with a fix before
// it (not of one without a fix, nor of one whose checksum fails); the run's PositionFix is that
// record's position, as DecodeGga gives it for the captured sentence.
TEST_F(Dialogue, TheCaptureKeepsTheRecordOfItsGga) {
  std::string badRmc = Nmea("GPRMC,120823,A,3908.8199,N,00023.0832,W,00.0,000.0,140305,01.,W");
  badRmc[badRmc.size() - 3] = badRmc[badRmc.size() - 3] == '0' ? '1' : '0';
  const std::string feed =
      Nmea(kRmcBody) + Nmea("GPRMC,120824,V,,,,,,,150305,,") + badRmc + Nmea(kGgaBody);
  pc::ScriptedLine& line = InstallScripted();
  Open();
  line.Feed(feed, pc::Now() + 50 * kMs, kCharTime);
  ASSERT_TRUE(fixloc::CaptureGga(1));
  fixloc::ReleaseReceiver(1);
  EXPECT_EQ(fixloc::CapturedGga.time, "120824.76");
  EXPECT_EQ(fixloc::CapturedGga.altitude, "00176");
  EXPECT_EQ(fixloc::CaptureTime.rmcDate, "130305");
  EXPECT_EQ(fixloc::CaptureTime.rmcTime, "120824.76");
  fixloc::DecodeGga(fixloc::CapturedGga);
  fixloc::PositionRecord fromText;
  fixloc::DecodeGga(fixloc::Sentence, fromText);
  EXPECT_EQ(fixloc::PositionFix.Latitude, fromText.Latitude);
  EXPECT_EQ(fixloc::PositionFix.Longitude, fromText.Longitude);
  EXPECT_EQ(fixloc::PositionFix.Locator, fromText.Locator);
  EXPECT_EQ(fixloc::PositionFix.Elevation, 176);
}

TEST_F(Dialogue, CharactersAlreadyThereCostNoClockReadEach) {
  const auto readsFor = [this](const std::string& feed) {
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    line.SetPacedByDevice(true);
    Open();
    line.Feed(feed, pc::Now() + 50 * kMs);
    const std::uint64_t before = pc::ClockReads();
    EXPECT_TRUE(fixloc::CaptureGga(1));
    EXPECT_EQ(fixloc::AttemptCount, 1);
    const std::uint64_t reads = pc::ClockReads() - before;
    fixloc::ReleaseReceiver(1);
    return reads;
  };
  // Within the driver's 256-character ring: the scripted line hands all of it over at once.
  const std::string rmc = Nmea(kRmcBody);
  const std::uint64_t shorter = readsFor(rmc + Nmea(kGgaBody));
  const std::uint64_t longer = readsFor(rmc + rmc + Nmea(kGgaBody));
  EXPECT_LT(longer - shorter, rmc.size() / 8) << shorter << " and " << longer << " clock reads";
}

TEST_F(Dialogue, SilenceInsideASentenceEndsTheCaptureAfterTwoSeconds) {
  for (const std::string feed : {"$GPGGA,120824.76,3908", "$GPGGA,120824.76,3908.8199,N,*3"}) {
    SCOPED_TRACE(feed);
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    Open();
    const Micros start = pc::Now();
    line.Feed(feed, start + 50 * kMs, kCharTime);
    EXPECT_FALSE(fixloc::CaptureGga(1));
    EXPECT_EQ(fixloc::AttemptCount, 1);
    // The sentence is read as it comes, within the first 150 ms wait; the 2000 ms of silence
    // count from its last character.
    const Micros lastLands = start + 50 * kMs + static_cast<Micros>(feed.size()) * kCharTime;
    EXPECT_GE(pc::Now(), lastLands + 2000 * kMs);
    EXPECT_LT(pc::Now(), lastLands + (2000 + 5) * kMs);
    fixloc::ReleaseReceiver(1);
  }
}

TEST_F(Dialogue, TheAttemptsWaitEndsWithTheLastCharacterOfAGoodGga) {
  // The GGA that the end of the 150 ms wait would find is found as its last checksum character
  // lands; a GGA that fails a check (no fix, a wrong checksum) does not end the wait.
  const std::string good = Nmea(kGgaBody);
  const std::string noFix = Nmea("GPGGA,120823.76,3908.8199,N,00023.0832,W,0,06,2.1,00176,M,,,,");
  std::string badSum = good;
  badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string before;  // sentences ahead of the good GGA, back to back
  };
  const Case cases[] = {{"the first sentence", ""},
                        {"after an RMC", Nmea(kRmcBody)},
                        {"after a GGA without a fix", noFix},
                        {"after a GGA with a wrong checksum", badSum}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    Open();
    const Micros start = pc::Now() + 20 * kMs;
    line.Feed(c.before + good, start, kCharTime);
    EXPECT_TRUE(fixloc::CaptureGga(1));
    EXPECT_EQ(fixloc::Sentence, "$" + kGgaBody + "*");
    // Its last checksum character starts on the wire at its place and lands a character later.
    const std::size_t lastChecksum = c.before.size() + good.size() - 3;
    EXPECT_EQ(pc::Now(), start + static_cast<Micros>(lastChecksum + 1) * kCharTime);
    EXPECT_EQ(fixloc::AttemptCount, 1) << "the good GGA begins within the first wait";
    fixloc::ReleaseReceiver(1);
    pc::RemoveSerialHardware();
  }
}

TEST_F(Dialogue, AReceiverTalkingAllTheTimeAt115200IsTakenAtItsOwnPace) {
  // A USB receiver set to 115200 baud whatever the program sets: 11,520 characters a second
  // without a pause, a GGA with a fix in the middle of each second. Taken at the device's pace,
  // the first second's GGA is captured; held to the wire's 9600 baud, the UART would fall ever
  // further behind the receiver.
  std::string second;
  const std::string gsv = Nmea("GPGSV,3,1,12,19,77,349,45,03,68,117,41,22,39,052,52,11,35,274,56");
  for (int i = 0; second.size() < 11520 - Nmea(kGgaBody).size(); ++i)
    second += i % 2 ? gsv : Nmea(kRmcBody);
  second.insert(second.find('$', second.size() / 2), Nmea(kGgaBody));
  for (const bool devicePace : {true, false}) {
    SCOPED_TRACE(devicePace ? "the device's pace" : "the wire's pace");
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    line.SetPacedByDevice(devicePace);
    Open();
    const Micros start = pc::Now();
    for (int s = 0; s < 6; ++s)
      line.Feed(second, start + s * 1000 * kMs, 1000000 / 11520);
    EXPECT_TRUE(fixloc::CaptureGga(1));
    EXPECT_EQ(fixloc::Sentence, "$" + kGgaBody + "*");
    if (devicePace) {
      EXPECT_LT(pc::Now() - start, 1000 * kMs) << "the first second's GGA";
    } else {
      EXPECT_GT(pc::Now() - start, 5000 * kMs) << "behind by most of the stream";
    }
    fixloc::ReleaseReceiver(1);
    pc::RemoveSerialHardware();
  }
}

// A device that keeps its own pace on a host that takes every write and never has input: what
// the dialogue asks of the host while a silent receiver times out, and when.
class CountingIo : public pc::HostIo {
 public:
  ssize_t Read(int /*fd*/, void* /*buffer*/, std::size_t /*size*/) override {
    errno = EAGAIN;
    return -1;
  }
  ssize_t Write(int /*fd*/, const void* buffer, std::size_t size) override {
    writes.emplace_back(static_cast<const char*>(buffer), size);
    writtenAt.push_back(pc::Now());
    return static_cast<ssize_t>(size);
  }
  int Poll(pollfd* /*fds*/, nfds_t /*count*/, int /*timeoutMs*/) override { return 0; }
  int Close(int /*fd*/) override { return 0; }
  std::vector<std::string> writes;
  std::vector<pc::Micros> writtenAt;
};

class SilentDevice final : public pc::HostStreamLine {
 public:
  explicit SilentDevice(pc::HostIo& io) : HostStreamLine(1000, "silent device", io) {}
};

TEST_F(Dialogue, ASilentTimeOutOnADeviceLineWritesEachCommandAtOnceAndWaitsOnceAnAttempt) {
  CountingIo io;
  std::unique_ptr<pc::SerialLine> lines[4];
  lines[0] = std::make_unique<SilentDevice>(io);
  pc::InstallSerialHardwareWith(lines);
  Open();
  const std::uint64_t waitsBefore = pc::WaitCount();
  const pc::Micros start = pc::Now();
  EXPECT_FALSE(fixloc::CaptureGga(1));
  const std::uint64_t waits = pc::WaitCount() - waitsBefore;
  fixloc::ReleaseReceiver(1);
  pc::AdvanceVirtualClock(50 * kMs);  // the off-command's time on the line
  ASSERT_EQ(io.writes.size(), 51u);
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(io.writes[i], kOn) << i;
    // The device keeps its own pace: the command goes in one write as its attempt begins, not
    // once the wire would have carried it.
    EXPECT_EQ(io.writtenAt[i] - start, static_cast<pc::Micros>(i) * fixloc::AttemptWaitMs * kMs)
        << i;
  }
  EXPECT_EQ(io.writes[50], kOff);
  // Each attempt waits once, to the end of its 150 ms (and the capture once for its first look
  // at the keyboard): the command needs no wake-up of its own, and no look at the keyboard or
  // the line that finds nothing comes in between.
  EXPECT_LE(waits, std::uint64_t{fixloc::MaxAttempts} + 1);
  pc::RemoveSerialHardware();
}

TEST_F(Dialogue, AReceiverTalkingOnItsOwnIsReadSentenceBySentence) {
  // Back-to-back sentences at line speed, as a receiver sends that reports everything without
  // being asked: GGA 0 (no fix), RMC 0, GGA 1 (no fix), RMC 1, then GGA 2, the first with a fix.
  // Each attempt reads every sentence that has begun in what waits (144 characters arrive in one
  // wait), the last one to its end: the second attempt reaches GGA 2.
  pc::ScriptedLine& line = InstallScripted();
  Open();
  std::string stream;
  std::string withFix;
  for (int i = 0; i < 150; ++i) {
    const std::string time = std::to_string(120000 + i);
    if (i <= 2) {
      const std::string body = "GPGGA," + time + ",3908.8199,N,00023.0832,W," +
                               (i == 2 ? "1" : "0") + ",06,2.1,00176,M,,,,";
      stream += Nmea(body);
      if (i == 2)
        withFix = "$" + body + "*";
    }
    stream += Nmea("GPRMC," + time + ",A,3908.8199,N,00023.0832,W,00.0,000.0,130305,01.,W");
  }
  line.Feed(stream, pc::Now(), kCharTime);
  EXPECT_TRUE(fixloc::CaptureGga(1));
  EXPECT_EQ(fixloc::Sentence, withFix);
  EXPECT_EQ(fixloc::AttemptCount, 2);
}

TEST_F(Dialogue, AReceiverAlreadyTalkingIsCaughtWhateverTheMomentOfStart) {
  // A receiver that reports every second on its own, whether or not it was asked, met at every
  // moment of its second: in a burst as well as between two.
  for (int phaseMs = 0; phaseMs < 1000; phaseMs += 50) {
    SCOPED_TRACE(phaseMs);
    pc::UseVirtualClock();
    fixloc::AttemptCount = 0;
    InstallReceiver("power=always,gga,phase=" + std::to_string(phaseMs));
    Open();
    EXPECT_TRUE(fixloc::CaptureGga(1));
    EXPECT_EQ(fixloc::Sentence.substr(0, 7), "$GPGGA,");
    EXPECT_LE(fixloc::AttemptCount, 12) << "within two of the receiver's seconds";
    fixloc::ReleaseReceiver(1);
    pc::RemoveSerialHardware();
  }
}

TEST_F(Dialogue, NoReceiverHoldsTheRunLongerThanASilentOnePlusFiveSeconds) {
  // A whole run against a receiver that sends nothing, then against hostile ones: each ends in the
  // time-out, switches the receiver off, and takes at most 5 s longer.
  Micros silent = 0;
  {
    InstallScripted();
    Run({"/D"});
    silent = pc::Now();
    ASSERT_GE(silent, (7500 + 500 + 2000) * kMs);
  }
  auto repeated = [](const std::string& line, std::size_t total) {
    std::string text;
    while (text.size() < total)
      text += line;
    return text;
  };
  struct Case {
    const char* what;
    std::string feed;  // from the start, at line speed unless spacing says otherwise
    Micros spacing;
  };
  const Case cases[] = {
      {"a GGA whose line never ends", "$GPGGA," + std::string(60000, '7'), kCharTime},
      {"lines of 10,000 characters", repeated("$GPGGA," + std::string(9991, '7') + "\r\n", 60000),
       kCharTime},
      // A "$" in every look, each line too long to be accepted: every attempt reads as much as it
      // can before giving up.
      {"lines of 398 characters", repeated("$GPGGA," + std::string(389, '7') + "\r\n", 60000),
       kCharTime},
      {"lines of 300 characters", repeated("$GPGGA," + std::string(291, '7') + "\r\n", 60000),
       kCharTime},
      // Never silent long enough for the bound inside a sentence.
      {"one character every 1.9 s", "$GPGGA," + std::string(200, '7'), 1900 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::UseVirtualClock();
    pc::ResetScreen(0x07);
    pc::ClearToneRecord();
    fixloc::AttemptCount = 0;
    pc::ScriptedLine& line = InstallScripted();
    line.Feed(c.feed, 0, c.spacing);
    Run({"/D"});
    EXPECT_LE(pc::Now(), silent + 5000 * kMs);
    EXPECT_EQ(Row(25), std::string(29, ' ') + "Time out - try again.");
    EXPECT_TRUE(BeepedOnce());
    EXPECT_EQ(line.SentText().substr(line.SentText().size() - kOff.size()), kOff);
  }
}

TEST_F(Dialogue, ATalkativeReceiverIsCapturedWithinTwoSeconds) {
  // A GGA with a fix every second among twenty sentences: the capture has it within two seconds
  // wherever in its second it comes (the receiver's first sentence comes half a second after the
  // port is opened).
  for (const char* log : {"ublox-neo-m9n-nmea.log", "garmin38.log", "foretrex-201.log"}) {
    for (const int ggaAt : {0, 6, 13, 19}) {
      SCOPED_TRACE(std::string(log) + " GGA at " + std::to_string(ggaAt));
      pc::UseVirtualClock();
      fixloc::AttemptCount = 0;
      const std::string path = (dir_ / "talkative.log").string();
      const std::string first =
          testsupport::TalkativeLog(std::string(TESTDATA_DIR) + "/nmea/logs/" + log, ggaAt, path);
      ASSERT_FALSE(first.empty());
      InstallReceiver("interval=50,log=" + path);
      Open();
      const Micros start = pc::Now();
      EXPECT_TRUE(fixloc::CaptureGga(1));
      EXPECT_LE(pc::Now() - start, 2000 * kMs);
      EXPECT_EQ(fixloc::Sentence, first.substr(0, first.find('*') + 1)) << "the first one";
      fixloc::ReleaseReceiver(1);
      pc::RemoveSerialHardware();
    }
  }
}

// The exclusive or of everything between "$" and "*", against exactly two hex digits of either
// case (the sentences are the well-known examples, with the checksums they are published with).
TEST(Checksum, ComparedWithTwoHexDigitsOfEitherCase) {
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*";
  const std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*";
  const struct {
    std::string sentence;
    const char* digits;
    bool matches;
  } cases[] = {
      {gga, "47", true},
      {rmc, "6A", true},
      {rmc, "6a", true},
      {gga, "46", false},  // one bit off
      {gga, "74", false},  // the digits swapped
      {rmc, "A6", false},
      {rmc, "6B", false},
      {rmc, "6G", false},  // not a hex digit
      {gga, "4", false},   // one digit short
      {gga, "470", false},
      {gga, "", false},
      {"$*", "00", true},  // nothing between: 0
      {"$A*", "41", true},
      {gga.substr(0, gga.size() - 1), "47", false},  // no "*"
      {gga.substr(1), "47", false},                  // no "$"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence + " " + c.digits);
    EXPECT_EQ(fixloc::ChecksumMatches(c.sentence, c.digits), c.matches);
  }
}

TEST(GgaAddress, AnyTalker) {
  struct Case {
    const char* text;
    bool gga;
  };
  const Case cases[] = {
      {"$GPGGA,", true},  {"$GNGGA,1*", true}, {"$GLGGA,", true},  {"$GAGGA,", true},
      {"$BDGGA,", true},  {"$INGGA,", true},   {"$GPGGA", false},  {"$GPGGAX,", false},
      {"$gpgga,", false}, {"$G1GGA,", false},  {"$PGGA,,", false}, {"GPGGA,", false},
      {"$GPRMC,", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fixloc::IsGgaAddress(c.text), c.gga);
  }
}

TEST_F(Dialogue, RecordedLogsGiveTheFirstFixedPosition) {
  struct Case {
    const char* log;
    const char* locator;  // nullptr: no GGA with a fix in the log
  };
  const Case cases[] = {
      {"bu353s4.log", "RF72PF"},
      {"foretrex-201.log", nullptr},
      {"garmin38.log", "DM03TT"},
      {"magellan315.log", "IM99TD"},
      {"triton400.log", "EL96VP"},
      {"eXplorist110.log", nullptr},
      {"ublox-neo-m9n-nmea.log", "CM88QC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    pc::UseVirtualClock();
    pc::ResetScreen(0x07);
    fixloc::AttemptCount = 0;
    InstallReceiver(std::string("log=") + TESTDATA_DIR + "/nmea/logs/" + c.log);
    Run({"/D"});
    if (c.locator != nullptr) {
      // A sentence longer than the row wraps, so the report's rows move down.
      std::string grid;
      for (int row = 1; row <= 25; ++row) {
        if (Row(row).starts_with("Grid square :  "))
          grid = Row(row).substr(15);
      }
      EXPECT_EQ(grid, c.locator);
    } else {
      EXPECT_EQ(Row(25), std::string(29, ' ') + "Time out - try again.");
    }
  }
}

}  // namespace
