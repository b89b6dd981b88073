// Host processes for the emulated DOS: its environment, and other programs run as children.
#pragma once

#include <string>

#include "platform/dos/doshost.h"

namespace pc {

// The full path of the running executable (from /proc/self/exe; empty when the system does not
// tell).
std::string ExecutablePath();

// The host's program services for the emulated DOS.
dos::ProgramHost& HostPrograms();

}  // namespace pc
