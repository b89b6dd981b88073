// fixloc's long options, which no DOS caller passes: they are taken out of the parameters before
// the DOS command-line rules see them, wherever they stand.
//   --json                    the report for scripts on standard output (jsonreport.h)
//   --wsjtx[=ADDRESS:PORT]    hand the locator to WSJT-X (handover.h); the address from
//                             FIXLOC_WSJTX, else 127.0.0.1:2237
//   --js8call[=HOST:PORT]     hand the locator to JS8Call (js8call.h); the address from
//                             FIXLOC_JS8CALL, else 127.0.0.1:2442
//   --grid-chars N            how many characters JS8Call is given: 4, 6 (unless told), 8 or 10;
//                             also --grid-chars=N
#pragma once

#include <string>
#include <vector>

namespace fixloc {

struct LongOptionSet {
  bool Json = false;
  bool Wsjtx = false;
  std::string WsjtxAddress;
  bool Js8Call = false;
  std::string Js8CallAddress;
  int GridChars = 6;
  // Why a --grid-chars was not taken (empty when it was, or none was given).
  std::string GridCharsProblem;
  bool Any() const { return Json || Wsjtx || Js8Call; }
};

extern LongOptionSet LongOptions;

// Removes the long options (and --grid-chars's number) from parameters and returns what they ask.
// wsjtxSetting and js8callSetting are FIXLOC_WSJTX's and FIXLOC_JS8CALL's values (nullptr or
// empty: unset).
LongOptionSet TakeLongOptions(std::vector<std::string>& parameters, const char* wsjtxSetting,
                              const char* js8callSetting = nullptr);

}  // namespace fixloc
