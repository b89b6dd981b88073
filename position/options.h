// fixloc's driver: the command line, the help screen, the error beep and the main sequence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixloc {

struct RunOptionSet {
  bool ShowHelp = false;
  bool DisplayRequested = false;  // "/D" or "/d"
  bool WriteRequested = false;    // "/W" or "/w"
  std::uint8_t PortNumber = 1;    // 1 to 4; 0 when the port switch names no digit
};

// The run's single instance, filled by ParseCommandLine.
extern RunOptionSet RunOptions;

// The rules applied to a list of parameters (the program's, split as DOS splits a command line).
RunOptionSet ParseParameters(const std::vector<std::string>& parameters);
// Fills RunOptions and LongOptions from the program's parameters; wsjtxSetting is where --wsjtx
// listens by default, js8callSetting where --js8call connects (the entry file reads them from
// FIXLOC_WSJTX and FIXLOC_JS8CALL; nullptr when unset).
void ParseCommandLine(const char* wsjtxSetting, const char* js8callSetting = nullptr);

// Draws the help screen and waits until a key is waiting (the key stays unread). Returns at once
// when no key can ever come (no keyboard).
void ShowHelpScreen();

// 500 Hz for 500 ms.
void ErrorBeep();

// The whole run as RunOptions and LongOptions ask (ParseCommandLine first), to the closing delay.
// Returns the exit code: always 0, but with --json the status of jsonreport.h.
int RunFixloc();

}  // namespace fixloc
