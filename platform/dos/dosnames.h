// Host files as DOS finds them, for a run-time that names its files by host paths (its text files
// take the path itself): the same case-blind lookup every DOS service makes, on the file host the
// emulated DOS was started with (StartDosMachine).
#pragma once

#include <string>

namespace pc::dos {

// The host path under which DOS finds the file: each component as given, or the one existing
// entry that differs from it in case only (an exact match wins). "Station.Dat" gives
// "STATION.DAT" where only that exists, and itself where neither does.
std::string TrueName(const std::string& path);

// Whether the path names an existing entry that is not a directory, in any case.
bool FileExists(const std::string& path);

}  // namespace pc::dos
