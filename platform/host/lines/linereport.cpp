/*
 * Writes one line to standard error, printing each view by its length, since a string_view need
 * not end in a null.
 */
#include "platform/host/lines/linereport.h"

#include <errno.h>

#include <cstdio>

namespace pc {

void ReportLineUnavailable(std::string_view what, std::string_view reason) {
  std::fprintf(stderr, "%s: %.*s: %.*s\n", program_invocation_short_name,
               static_cast<int>(what.size()), what.data(), static_cast<int>(reason.size()),
               reason.data());
}

}  // namespace pc
