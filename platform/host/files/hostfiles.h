// Host files in DOS's terms: the one case-insensitive name finder, the one map from a host error
// to a DOS error code, and the file services the emulated DOS runs on (platform/dos/doshost.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/doshost.h"

namespace pc {

// The name under which a file of this name already exists in dir, matched without regard to case
// ("STATION.DAT" for "Station.Dat"), or name itself when there is none. An exact match wins over
// other spellings; among those, the first in byte order, so that the answer does not depend on
// the order the file system lists them in. dir ends with its separator or is empty (the current
// directory).
std::string MatchFileNameCase(const std::string& dir, const std::string& name);

// The DOS error code for a host errno (0 for 0): 2 file not found, 3 path not found, 4 too many
// open files, 8 not enough memory, 10 bad environment, 11 bad format, 5 access denied for
// everything else DOS refuses.
std::uint16_t DosErrorFromErrno(int hostErrno);

// Whether the directory part of a path exists: the host says ENOENT both for a missing file and
// for a missing directory on its way, DOS tells them apart (2 and 3).
bool DirectoryPartExists(const std::string& path);

// The host's file services for the emulated DOS.
dos::FileHost& HostFiles();

}  // namespace pc
