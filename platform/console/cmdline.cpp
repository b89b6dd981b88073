#include "platform/console/terminal.h"

namespace pc {

// Placeholder until the command-line front end lands: the model runs without output.
void StartCommandLineTerminal() {
  StartHeadless();
}

}  // namespace pc
