#include "platform/host/files/dataplace.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"

namespace pc {
namespace {

// An empty directory stays empty: a slash added to it would turn the current directory into the
// root.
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
  // The last part must be bin itself. With appName x, /opt/bin/ leads to /opt/share/x/ and a bare
  // bin/ to share/x/, while /opt/sbin/ is turned away by the letter before its last four
  // characters.
  if (dir.size() < 4 || dir.compare(dir.size() - 4, 4, "bin/") != 0 ||
      (dir.size() > 4 && dir[dir.size() - 5] != '/'))
    return {};
  const std::string share = dir.substr(0, dir.size() - 4) + "share/" + appName + "/";
  return IsDirectory(share) ? share : std::string();
}

bool IsAbsolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// Relative names are ignored, as the base directory rules say: they would lead somewhere else
// from every directory the program is started in.
std::string UserDataDir(const DataPlaceSettings& settings) {
  if (IsAbsolute(settings.xdgDataHome))
    return WithSeparator(settings.xdgDataHome) + settings.appName + "/";
  if (IsAbsolute(settings.home))
    return WithSeparator(settings.home) + ".local/share/" + settings.appName + "/";
  return {};
}

std::string WithoutSeparator(const std::string& dir) {
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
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
  settings.tempDir = text(std::getenv("TMPDIR"));
  // If the user database has no entry either, home keeps its unusable value and UserDataDir
  // ignores it.
  if (!IsAbsolute(settings.home)) {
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
  place.userDir = UserDataDir(settings);
  place.tempDir = IsAbsolute(settings.tempDir) ? WithSeparator(settings.tempDir) : "/tmp/";
  // A named directory wins even over a portable copy and, like the per-user one, goes on to the
  // search for an example. The portable case returns at once, since the file beside the program is
  // already its own.
  if (!settings.namedDir.empty()) {
    place.dir = WithSeparator(settings.namedDir);
    place.named = true;
  } else if (portable) {
    place.dir = programDir;
    return place;
  } else {
    place.dir = place.userDir;
    if (place.dir.empty()) {
      place.dir = programDir;  // nowhere else to go
      place.homeless = true;
      return place;
    }
  }
  if (!FileIn(place.dir, settings.fileName).empty())
    return place;
  // A file beside the program serves as the example when the user may not write it or another
  // directory was named; it is preferred to the installed one.
  place.example = !beside.empty() ? beside : share.empty() ? "" : FileIn(share, settings.fileName);
  return place;
}

std::string DataPlaceProblem(const DataPlace& place, const std::string& fileName) {
  if (place.dir.size() > kMaxPathChars)
    return "its name is " + std::to_string(place.dir.size()) +
           " characters long, longer than a path may be (" + std::to_string(kMaxPathChars) + ")";
  const std::string prefix = place.homeless ? "no home directory is known, so " : "";
  const std::string name = place.dir.empty() ? "." : WithoutSeparator(place.dir);
  const std::string shown = ShownPath(name);
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      return prefix + shown + " is not a directory";
    const std::string file = FileIn(place.dir, fileName);
    if ((!file.empty() && ::access(file.c_str(), W_OK) == 0) ||
        ::access(HostPath(place.dir), W_OK | X_OK) == 0)
      return {};
    return prefix + "you may not write in " + shown;
  }
  const int err = errno;
  if (const std::string link = BrokenLinkWords(name, err); !link.empty())
    return shown + " is " + link;
  if (err != ENOENT && err != ENOTDIR)
    return shown + ": " + std::strerror(err);
  // Missing: it is made at the first save, where the nearest directory above it lets it.
  std::string above = name;
  for (;;) {
    const std::size_t slash = above.rfind('/');
    above = slash == std::string::npos ? "." : slash == 0 ? "/" : above.substr(0, slash);
    struct stat up {};
    if (::stat(above.c_str(), &up) != 0) {
      if ((errno == ENOENT || errno == ENOTDIR) && above != "." && above != "/")
        continue;
      return "cannot make " + shown + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(up.st_mode))
      return "cannot make " + shown + ": " + ShownPath(above) + " is not a directory";
    if (::access(above.c_str(), W_OK | X_OK) != 0)
      return "cannot make " + shown + ": you may not write in " + ShownPath(above);
    return {};
  }
}

}  // namespace pc
