#include "platform/host/files/dataplace.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"

namespace pc {
namespace {

std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/')
    dir += '/';
  return dir;
}

const char* HostPath(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

bool IsDirectory(const std::string& dir) {
  struct stat st {};
  return ::stat(HostPath(dir), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file of this name in dir, in whatever case it is there; "" when there is none.
std::string FileIn(const std::string& dir, const std::string& name) {
  const std::string path = dir + MatchFileNameCase(dir, name);
  return IsRegularFile(path) ? path : std::string();
}

// bin/ beside share/<app>/: the layout an install leaves, whoever may write there.
std::string InstalledShareDir(const std::string& programDir, const std::string& appName) {
  const std::string dir = WithSeparator(programDir);
  if (dir.size() < 4 || dir.compare(dir.size() - 4, 4, "bin/") != 0 ||
      (dir.size() > 4 && dir[dir.size() - 5] != '/'))
    return {};
  const std::string share = dir.substr(0, dir.size() - 4) + "share/" + appName + "/";
  return IsDirectory(share) ? share : std::string();
}

std::string UserDataDir(const DataPlaceSettings& settings) {
  if (!settings.xdgDataHome.empty() && settings.xdgDataHome.front() == '/')
    return WithSeparator(settings.xdgDataHome) + settings.appName + "/";
  if (!settings.home.empty())
    return WithSeparator(settings.home) + ".local/share/" + settings.appName + "/";
  return {};
}

}  // namespace

DataPlaceSettings DataPlaceSettingsFromEnvironment(const std::string& programDir,
                                                   const std::string& fileName,
                                                   const std::string& appName,
                                                   const char* namedVariable) {
  DataPlaceSettings settings;
  settings.programDir = programDir;
  settings.fileName = fileName;
  settings.appName = appName;
  auto text = [](const char* value) {
    return value != nullptr ? std::string(value) : std::string();
  };
  settings.namedDir = text(std::getenv(namedVariable));
  settings.xdgDataHome = text(std::getenv("XDG_DATA_HOME"));
  settings.home = text(std::getenv("HOME"));
  if (settings.home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
      settings.home = user->pw_dir;
  }
  return settings;
}

DataPlace ChooseDataPlace(const DataPlaceSettings& settings) {
  const std::string programDir = WithSeparator(settings.programDir);
  const std::string beside = FileIn(programDir, settings.fileName);
  const std::string share = InstalledShareDir(programDir, settings.appName);

  // A portable copy: its own station file is the user's to write, or it has none yet and the
  // user may make one there (never beside an installed program).
  const bool portable = !beside.empty()
                            ? ::access(beside.c_str(), W_OK) == 0
                            : share.empty() && ::access(HostPath(programDir), W_OK) == 0;

  DataPlace place;
  if (!settings.namedDir.empty()) {
    place.dir = WithSeparator(settings.namedDir);
  } else if (portable) {
    place.dir = programDir;
    return place;
  } else {
    place.dir = UserDataDir(settings);
    if (place.dir.empty()) {
      place.dir = programDir;  // nowhere else to go
      return place;
    }
  }
  if (!FileIn(place.dir, settings.fileName).empty())
    return place;
  place.example = !beside.empty() ? beside : share.empty() ? "" : FileIn(share, settings.fileName);
  return place;
}

}  // namespace pc
