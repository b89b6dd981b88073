// Host processes for the emulated DOS: its environment, and other programs run as children.
#pragma once

#include <string>

#include "platform/dos/doshost.h"
#include "platform/dos/dosmachine.h"

namespace pc {

// The full path of the running executable (from /proc/self/exe; empty when the system does not
// tell).
std::string ExecutablePath();

// The host's program services for the emulated DOS.
dos::ProgramHost& HostPrograms();

// The emulated machine's settings as the environment gives them: LUNECHO_EMS_PAGES and
// LUNECHO_DOS_FAULTS (unset is empty).
DosSettings DosSettingsFromEnvironment();

}  // namespace pc
