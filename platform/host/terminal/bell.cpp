/*
 * Builds the bytes that sound one tone; writing them to the terminal is left to the caller.
 */
#include "platform/host/terminal/bell.h"

#include <cstdlib>
#include <cstring>

namespace pc {

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  // Only the prefix is compared, so linux-16color counts too.
  return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

std::string BellSequence(unsigned hz, unsigned ms, bool linuxConsole) {
  if (!linuxConsole || hz == 0)
    return "\a";
  const unsigned length = ms == 0 ? 200 : ms;
  // Pitch and length outlast the bell, so the sequences without values restore the defaults after
  // it.
  return "\x1b[10;" + std::to_string(hz) + "]\x1b[11;" + std::to_string(length) +
         "]\a\x1b[10]\x1b[11]";
}

}  // namespace pc
