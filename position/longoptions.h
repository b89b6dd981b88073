// fixloc's long options, which no DOS caller passes: they are taken out of the parameters before
// the DOS command-line rules see them, wherever they stand.
//   --json                    the report for scripts on standard output (jsonreport.h)
//   --wsjtx[=ADDRESS:PORT]    hand the locator to WSJT-X (handover.h); the address from
//                             FIXLOC_WSJTX, else 127.0.0.1:2237
#pragma once

#include <string>
#include <vector>

namespace fixloc {

struct LongOptionSet {
  bool Json = false;
  bool Wsjtx = false;
  std::string WsjtxAddress;
  bool Any() const { return Json || Wsjtx; }
};

extern LongOptionSet LongOptions;

// Removes --json and --wsjtx[=...] from parameters and returns what they ask. wsjtxSetting is
// FIXLOC_WSJTX's value (nullptr or empty: unset).
LongOptionSet TakeLongOptions(std::vector<std::string>& parameters, const char* wsjtxSetting);

}  // namespace fixloc
