// lunecho --plan: the moon for the station tonight and the days ahead, on standard output. A
// host-side report beside the calculator: it reads the clock and the location file itself and
// leaves the emulated PC alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/station.h"
#include "plan/echo.h"
#include "plan/report.h"

namespace lunecho::plan {

// Whether the arguments (argv[1] on) ask for the plan.
bool IsPlanRequest(int argc, char** argv);

struct PlanRun {
  int exitCode = 0;  // 0, or 2 after a fault in what was given (out is then empty)
  std::string out;
  std::string err;  // one line for a fault, or a note beside the plan
  // With --step, what goes to standard output after `out`, written as it is made.
  std::function<int(const TextSink&)> stream;
};

// The plan for the arguments (those behind the program's name, --plan among them), with the
// clock at nowUtc, the data sets from the station file and the place from --at or the location
// file. The station place must have been set (SetStationPlace) and the emulated DOS started,
// through which the station file is found.
PlanRun RunPlan(const std::vector<std::string>& args, double nowUtc);

// The station as --at gives it (a locator or coordinates), else as VHFQTH.DAT in the current
// directory or beside the station file holds it (a locator there that names another cell than its
// coordinates is said in `note`); the one line that says why otherwise. lunecho --track too.
std::optional<std::string> FindStationSite(const std::optional<std::string>& at, PlanSite& site,
                                           std::string& note);
// The valid data sets of the station file (through the started emulated DOS), or the one line that
// says why there are none.
std::optional<std::string> LoadPlanDataSets(std::vector<EchoSet>& sets);

// A decimal number, all of the text, finite; nothing otherwise.
std::optional<double> NumberOf(const std::string& text);
// One word of a command line as "--name=value" (the value given) or anything else (no value).
struct OptionWord {
  std::string name;
  std::optional<std::string> value;
};
OptionWord SplitOptionWord(const std::string& word);
// An option's value: the one given with "=", else the next word (at is moved past it); false when
// there is none.
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& at,
                     std::optional<std::string>& value);
// Writes all of text to fd; 0, or the errno of the write that failed (one that wrote nothing:
// ENOSPC).
int WriteAll(int fd, std::string_view text);

// main's entry, once the emulated DOS has started: the program's directory and the station place
// the host chose, the host's clock, the result written out. Returns the exit status: 2 too when
// the plan could not be written whole (said on standard error).
int RunPlanCommand(int argc, char** argv, const std::string& programPath,
                   const StationPlace& stations);

}  // namespace lunecho::plan
