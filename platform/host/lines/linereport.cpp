#include "platform/host/lines/linereport.h"

#include <errno.h>

#include <cstdio>
#include <string>

#include "platform/machine/showntext.h"

namespace pc {

void ReportLineUnavailable(std::string_view what, std::string_view reason) {
  // `what` names the device or address as the setting gave it: outside text, shown escaped.
  const std::string shown = ShownText(what, kShownLineNameLimit);
  std::fprintf(stderr, "%s: %s: %.*s\n", program_invocation_short_name, shown.c_str(),
               static_cast<int>(reason.size()), reason.data());
}

}  // namespace pc
