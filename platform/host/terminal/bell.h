// Making a tone audible on a terminal.
#pragma once

#include <string>

namespace pc {

// True when TERM names the Linux virtual console, which can sound a tone of a given pitch.
bool IsLinuxConsole();

// What to send for one tone: the Linux console's own tone escapes (pitch and length, then the
// bell, then its defaults back) or a plain bell. ms 0 (length unknown) sounds a short tone.
std::string BellSequence(unsigned hz, unsigned ms, bool linuxConsole);

}  // namespace pc
