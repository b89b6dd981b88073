// The command line rules and the help screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/longoptions.h"
#include "position/options.h"

namespace {

using fixloc::ParseParameters;
using fixloc::RunOptionSet;

TEST(ParseParameters, TableOfCommandLines) {
  struct Case {
    std::vector<std::string> parameters;
    bool help, display, write;
    int port;
  };
  const Case cases[] = {
      {{}, true, false, false, 1},
      {{"/D", "/W", "/2"}, false, true, true, 2},
      {{"/d", "/2"}, false, true, false, 2},
      {{"/4", "/2"}, false, false, false, 2},  // digit 2 is searched before digit 4
      {{"/32"}, false, false, false, 3},       // 2 selects it, its second character is 3
      {{"/53"}, false, false, false, 1},       // 3 selects it, its second character 5 is too big
      {{"/D2"}, false, false, false, 0},       // not "/D"; D converts to 0
      {{"/D", "/W", "/2", "/X"}, false, false, false, 1},  // more than three: nothing counts
      {{"/w"}, false, false, true, 1},
      {{"x", "y", "z"}, false, false, false, 1},
      {{"/5"}, false, false, false, 1},
      {{"/0", "/1"}, false, false, false, 1},
      {{"/0", "/3"}, false, false, false, 3},
      {{"4"}, false, false, false, 0},  // one character: its second character is missing
      {{"/Dw", "/W "}, false, false, false, 1},
      {{"/W", "/w", "/d"}, false, true, true, 1},
      {{"a4", "/2x"}, false, false, false, 2},
      // The common requests for help, alone or beside switches; only an exact one counts.
      {{"-h"}, true, false, false, 1},
      {{"/?"}, true, false, false, 1},
      {{"/D", "/?", "/2"}, true, false, false, 1},
      {{"/W", "-h"}, true, false, false, 1},
      {{"/?x", "-H"}, false, false, false, 1},
      {{"/D", "/W", "/2", "-h"}, false, false, false, 1},  // more than three: nothing counts
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters)
      line += p + ' ';
    SCOPED_TRACE(line);
    const RunOptionSet options = ParseParameters(c.parameters);
    EXPECT_EQ(options.ShowHelp, c.help);
    EXPECT_EQ(options.DisplayRequested, c.display);
    EXPECT_EQ(options.WriteRequested, c.write);
    EXPECT_EQ(options.PortNumber, c.port);
  }
}

TEST(ParseCommandLine, SplitsTheProgramParametersAsDosDoes) {
  struct Case {
    std::vector<const char*> argv;
    bool help, display, write;
    int port;
  };
  const Case cases[] = {
      {{"fixloc", "/D /W\t/2"}, false, true, true, 2},
      {{"fixloc", ""}, true, false, false, 1},  // an empty argument is no parameter
      {{"fixloc", " /W "}, false, false, true, 1},
      {{"fixloc", "/D", "/W /2 /X"}, false, false, false, 1},  // four parameters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    std::vector<char*> argv;
    for (const char* a : c.argv)
      argv.push_back(const_cast<char*>(a));
    pc::InitRuntime(static_cast<int>(argv.size()), argv.data());
    fixloc::ParseCommandLine(nullptr);
    EXPECT_EQ(fixloc::RunOptions.ShowHelp, c.help);
    EXPECT_EQ(fixloc::RunOptions.DisplayRequested, c.display);
    EXPECT_EQ(fixloc::RunOptions.WriteRequested, c.write);
    EXPECT_EQ(fixloc::RunOptions.PortNumber, c.port);
  }
}

// The long options come out of the parameters wherever they stand; the settings give the
// addresses that the options leave open.
TEST(TakeLongOptions, TableOfCommandLines) {
  struct Case {
    std::vector<std::string> parameters;
    const char* wsjtxSetting;
    const char* js8callSetting;
    std::vector<std::string> left;
    bool js8call;
    const char* js8callAddress;
    int gridChars;
    const char* problem = "";
  };
  const Case cases[] = {
      {{"/D"}, nullptr, nullptr, {"/D"}, false, "127.0.0.1:2442", 6},
      {{"--js8call", "/W"}, nullptr, nullptr, {"/W"}, true, "127.0.0.1:2442", 6},
      {{"/D", "--js8call"}, nullptr, "192.168.1.5:2442", {"/D"}, true, "192.168.1.5:2442", 6},
      {{"--js8call=[::1]:2443"}, nullptr, "192.168.1.5:2442", {}, true, "[::1]:2443", 6},
      {{"--js8call", "--grid-chars", "8", "/2"},
       nullptr,
       nullptr,
       {"/2"},
       true,
       "127.0.0.1:2442",
       8},
      {{"--grid-chars=4", "--js8call"}, nullptr, nullptr, {}, true, "127.0.0.1:2442", 4},
      {{"--grid-chars=10"}, nullptr, nullptr, {}, false, "127.0.0.1:2442", 10},
      {{"--grid-chars", "5", "/D"},
       nullptr,
       nullptr,
       {"/D"},
       false,
       "127.0.0.1:2442",
       6,
       "--grid-chars takes 4, 6, 8 or 10, not \"5\": 6 characters are used"},
      {{"--grid-chars"},
       nullptr,
       nullptr,
       {},
       false,
       "127.0.0.1:2442",
       6,
       "--grid-chars takes 4, 6, 8 or 10, not \"\": 6 characters are used"},
      // Not a long option of fixloc's: left for the DOS rules, which name it.
      {{"--js8callx", "--wsjtx2"},
       nullptr,
       nullptr,
       {"--js8callx", "--wsjtx2"},
       false,
       "127.0.0.1:2442",
       6},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& p : c.parameters)
      line += p + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> parameters = c.parameters;
    const fixloc::LongOptionSet options =
        fixloc::TakeLongOptions(parameters, c.wsjtxSetting, c.js8callSetting);
    EXPECT_EQ(parameters, c.left);
    EXPECT_EQ(options.Js8Call, c.js8call);
    EXPECT_EQ(options.Js8CallAddress, c.js8callAddress);
    EXPECT_EQ(options.GridChars, c.gridChars);
    EXPECT_EQ(options.GridCharsProblem, c.problem);
    EXPECT_EQ(options.Any(), c.js8call);
  }
}

class HelpScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetKeyboard();
    pc::UseScriptedKeyboard();
    pc::ClearToneRecord();
    char name[] = "fixloc";
    char* argv[] = {name};
    pc::InitRuntime(1, argv);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    fixloc::ParseCommandLine(nullptr);
  }
};

TEST_F(HelpScreen, TextsAttributesAndTheKeyLeftWaiting) {
  // Start-up attribute: blinking grey on blue; normal is the same without blink.
  pc::ResetScreen(0x97);
  pc::GotoXY(40, 12);
  pc::WriteText("left over from before");
  pc::ScriptKeys("q", 3'000'000);
  EXPECT_EQ(fixloc::RunFixloc(), 0);

  struct Line {
    int column, row;
    const char* text;
    std::uint8_t attribute;
  };
  const Line lines[] = {
      {10, 3, "FIXLOC : A Utility Program to Retreive Current Lat/Lon from", 0x1F},
      {30, 4, "Magellan GPS Receivers", 0x1F},
      {5, 10, "Command-line switches: ", 0x17},
      {5, 12, "/D = Display Lat/Lon/Elev data on the screen", 0x17},
      {5, 14, "/W = Write data to VHFQTH.DAT for Orbivane", 0x17},
      {5, 16, "/n = where n is a new serial port (COM1 is the default)", 0x17},
      {5, 20, "NOTE: there must be a space between each command-line switch.", 0x17},
      {5, 22, "EXAMPLE: FIXLOC /D /W /2", 0x17},
      {5, 24, "Press any key to exit.", 0x17},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    const int last = l.column + static_cast<int>(std::string(l.text).size()) - 1;
    EXPECT_EQ(pc::RowText(l.row, l.column, last), l.text);
    for (int column = l.column; column <= last; ++column)
      ASSERT_EQ(pc::CellAt(column, l.row).attribute, l.attribute) << "column " << column;
  }
  EXPECT_EQ(pc::CellAt(28, 6).attribute, 0x1F);
  EXPECT_NE(pc::CellAt(28, 6).character, ' ');
  // The screen was cleared in the normal attribute first.
  EXPECT_EQ(pc::RowText(12, 60, 80), std::string(21, ' '));
  EXPECT_EQ(pc::CellAt(80, 25).attribute, 0x17);
  // It waited for the key and left it in the buffer; no beep, no closing delay.
  EXPECT_GE(pc::Now(), 3'000'000);
  EXPECT_LT(pc::Now(), 3'100'000);
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 'q');
  EXPECT_TRUE(pc::RecordedTones().empty());
}

TEST_F(HelpScreen, NoKeyboardDoesNotHang) {
  pc::ResetScreen(0x07);
  EXPECT_EQ(fixloc::RunFixloc(), 0);
  EXPECT_EQ(pc::RowText(24, 5, 26), "Press any key to exit.");
  EXPECT_LT(pc::Now(), 100'000);
}

}  // namespace
