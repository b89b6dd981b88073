// The calculator's main program: start-up, the key loop and the way out.
#pragma once

#include <string_view>

#include "calc/driverstate.h"
#include "calc/station.h"

namespace lunecho {

// programPath: the program's own full path as the system reports it ("" when unknown); stations:
// where the station file is kept, as the entry file chose it for the host.
// Start-up (the screen drawn, the keyboard emptied), the key loop until Ctrl-End, the save
// question, and the screen given back in its start-up colours. Returns instead of ending the
// program, so that the caller halts through the exit chain (and tests can look at the result).
void RunCalculator(std::string_view programPath, const StationPlace& stations);

// The three phases one by one (tests drive them separately).
void StartCalculator(std::string_view programPath, const StationPlace& stations);
void RunKeyLoop();
void EndCalculator();

}  // namespace lunecho
