// Command line, help screen and the main sequence of fixloc.
#include "position/options.h"

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/dialogue.h"
#include "position/finish.h"
#include "position/longoptions.h"
#include "position/outputs.h"
#include "position/position.h"
#include "position/runreport.h"

namespace fixloc {

RunOptionSet RunOptions;

namespace {

// A DOS command tail is split at blanks, tabs and other control characters; a host argument
// holding a blank is two parameters here, an empty one none.
std::vector<std::string> ProgramParameters() {
  std::vector<std::string> parameters;
  std::string current;
  for (int i = 1; i <= pc::ParamCount(); ++i) {
    for (const char c : pc::ParamStr(i) + ' ') {
      if (static_cast<unsigned char>(c) <= ' ') {
        if (!current.empty())
          parameters.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
  }
  return parameters;
}

void WriteAt(int column, int row, const char* text) {
  pc::GotoXY(column, row);
  pc::WriteText(text);
}

std::uint8_t NormalAttribute() {
  return static_cast<std::uint8_t>(pc::StartupAttr() & 0x7F);
}

}  // namespace

RunOptionSet ParseParameters(const std::vector<std::string>& parameters) {
  RunOptionSet options;
  const std::size_t count = parameters.size();
  if (count == 0) {
    options.ShowHelp = true;
    return options;
  }
  if (count > 3)
    return options;
  // The usual ways of asking a program for help, on Linux and on DOS.
  for (const std::string& p : parameters) {
    if (p == "-h" || p == "/?") {
      options.ShowHelp = true;
      return options;
    }
  }

  auto parameter = [&](std::size_t index) -> const std::string& {
    static const std::string empty;
    return index < count ? parameters[index] : empty;
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& p = parameter(i);
    if (p == "/D" || p == "/d")
      options.DisplayRequested = true;
    if (p == "/W" || p == "/w")
      options.WriteRequested = true;
  }

  // The lowest digit wins, wherever it stands; its parameter's second character is the port.
  for (const char digit : {'1', '2', '3', '4'}) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string& p = parameter(i);
      if (p.find(digit) == std::string::npos)
        continue;
      const int number = p.size() >= 2 && p[1] >= '0' && p[1] <= '9' ? p[1] - '0' : 0;
      if (number <= 4)
        options.PortNumber = static_cast<std::uint8_t>(number);
      return options;
    }
  }
  return options;
}

void ParseCommandLine(const char* wsjtxSetting, const char* js8callSetting) {
  std::vector<std::string> parameters = ProgramParameters();
  LongOptions = TakeLongOptions(parameters, wsjtxSetting, js8callSetting);
  if (!LongOptions.GridCharsProblem.empty())
    Note(LongOptions.GridCharsProblem);
  RunOptions = ParseParameters(parameters);
  // A long option alone asks for a run, not for the help screen.
  if (LongOptions.Any() && parameters.empty())
    RunOptions.ShowHelp = false;
  // The object on standard output is the report of a --json run.
  if (LongOptions.Json && RunOptions.DisplayRequested) {
    RunOptions.DisplayRequested = false;
    Note("/D is not shown with --json: the object on standard output is the report");
  }
  if (!RunOptions.ShowHelp)
    NoteUnrecognisedParameters(parameters, RunOptions.PortNumber);
}

void ShowHelpScreen() {
  const std::uint8_t normal = NormalAttribute();
  pc::HighVideo();
  WriteAt(10, 3, "FIXLOC : A Utility Program to Retreive Current Lat/Lon from");
  WriteAt(30, 4, "Magellan GPS Receivers");
  WriteAt(28, 6, "Copyright (c) The FIXLOC authors");
  pc::SetTextAttr(normal);
  WriteAt(5, 10, "Command-line switches: ");
  WriteAt(5, 12, "/D = Display Lat/Lon/Elev data on the screen");
  WriteAt(5, 14, "/W = Write data to VHFQTH.DAT for Orbivane");
  WriteAt(5, 16, "/n = where n is a new serial port (COM1 is the default)");
  WriteAt(5, 20, "NOTE: there must be a space between each command-line switch.");
  WriteAt(5, 22, "EXAMPLE: FIXLOC /D /W /2");
  WriteAt(5, 24, "Press any key to exit.");
  pc::WaitForKey();
}

void ErrorBeep() {
  pc::Sound(500);
  pc::Delay(500);
  pc::NoSound();
}

int RunFixloc() {
  pc::SetTextAttr(NormalAttribute());
  if (RunOptions.ShowHelp || RunOptions.DisplayRequested)
    pc::ClearScreen();
  if (RunOptions.ShowHelp) {
    ShowHelpScreen();
    return 0;
  }

  StartHandOver();
  const std::uint8_t port = RunOptions.PortNumber;
  if (!OpenReceiverPort(port)) {
    ErrorBeep();
    WriteAt(15, 25, "There is a problem opening the serial port.  Try again.");
    return FinishRun(RunEnd::kCannotOpen, port);
  }

  RunEnd end = RunEnd::kPosition;
  if (DiscardStaleInput(port) && CaptureGga(port)) {
    DecodeGga(CapturedGga);
    if (RunOptions.WriteRequested && !WriteLocationFile(PositionFix))
      end = RunEnd::kFileFailed;
    if (RunOptions.DisplayRequested)
      ShowPositionReport(PositionFix, Sentence);
  } else {
    ErrorBeep();
    WriteAt(30, 25, "Time out - try again.");
    end = RunEnd::kNoPosition;
  }
  ReleaseReceiver(port);
  return FinishRun(end, port);
}

}  // namespace fixloc
