#include "platform/console/terminal.h"

namespace pc {

// Placeholder until the curses front end lands: reports that no full-screen terminal was taken.
bool StartFullScreenTerminal() {
  return false;
}

}  // namespace pc
