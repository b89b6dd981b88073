// Where a program keeps the one data file it loads at start and saves at its end, on a host that
// installs programs where their users may not write.
//
//  - A directory named outright (an environment variable) is taken as it stands.
//  - A portable copy keeps its file beside the program: the program's directory holds the file and
//    the user may write it, or holds none and the user may write there. An installed program
//    (its directory is a bin/ beside share/<app>/) never writes beside itself.
//  - Otherwise the per-user data directory: $XDG_DATA_HOME/<app>/, by default
//    ~/.local/share/<app>/, made when the file is first saved.
// While the chosen directory holds no file yet, the first start reads an example instead: the
// file beside the program, or the one installed in share/<app>/.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

struct DataPlaceSettings {
  std::string programDir;    // with its trailing separator; "" for the current directory
  std::string fileName;      // "Station.Dat"; found in any case
  std::string appName;       // the data directory's name
  std::string namedDir;      // the directory named outright; "" when not set
  std::string xdgDataHome;   // only an absolute path counts
  std::string home;          // the user's home directory; only an absolute path counts
  std::string tempDir = {};  // for temporary files ($TMPDIR); only an absolute path counts
};

struct DataPlace {
  std::string dir;      // with its trailing separator; "" for the current directory
  std::string example;  // a file to load while dir holds none; "" when there is none
  // Where a file kept for the user goes when dir will not take it: the per-user data directory
  // ("" when there is no home) and the directory for temporary files (/tmp/ by default).
  std::string userDir;
  std::string tempDir;
  bool named = false;     // dir was named outright
  bool homeless = false;  // no home directory is known: dir is the program's for want of one
};

// The settings as the environment gives them: namedVariable names the directory outright; HOME
// (unset, empty or relative) falls back to the user database.
DataPlaceSettings DataPlaceSettingsFromEnvironment(const std::string& programDir,
                                                   const std::string& fileName,
                                                   const std::string& appName,
                                                   const char* namedVariable);

DataPlace ChooseDataPlace(const DataPlaceSettings& settings);

// Why the file cannot be saved in the place's directory at all, in words for the user ("" when it
// can, as far as can be told before trying): a directory named longer than a path may be, a file
// or a link to nothing (or a loop) where the directory should be, one that cannot be made, or one
// where neither the file nor a new file may be written.
std::string DataPlaceProblem(const DataPlace& place, const std::string& fileName);

// Whether a directory name is too long for any host path.
inline constexpr std::size_t kMaxPathChars = 4096;

}  // namespace pc
