/*
 * Sifts the long options out of the parameters in one pass, leaving the others in order, then
 * settles the WSJT-X address.
 */
#include "position/longoptions.h"

#include <algorithm>
#include <string_view>

#include "position/handover.h"

namespace fixloc {

LongOptionSet LongOptions;

LongOptionSet TakeLongOptions(std::vector<std::string>& parameters, const char* wsjtxSetting) {
  LongOptionSet options;
  std::string given;
  std::erase_if(parameters, [&](const std::string& p) {
    const std::string_view text = p;
    if (text == "--json") {
      options.Json = true;
      return true;
    }
    if (text == "--wsjtx" || text.starts_with("--wsjtx=")) {
      options.Wsjtx = true;
      // The prefix is 8 characters, so "--wsjtx=" alone keeps an address given earlier; of several
      // addresses the last wins.
      if (text.size() > 8)
        given = text.substr(8);
      return true;
    }
    return false;
  });
  // Settled even when --wsjtx is absent.
  if (!given.empty())
    options.WsjtxAddress = given;
  else if (wsjtxSetting != nullptr && *wsjtxSetting != '\0')
    options.WsjtxAddress = wsjtxSetting;
  else
    options.WsjtxAddress = DefaultWsjtxAddress;
  return options;
}

}  // namespace fixloc
