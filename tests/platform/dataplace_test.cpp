// Where the station file is kept: beside a portable program, in the user's data directory for an
// installed one, or where LUNECHO_DIR says; and the example the first start shows.
#include "platform/host/files/dataplace.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/files/textfile.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

// Places open to an unprivileged child: writable ones for everybody, read-only ones for nobody.
class DataPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    root_ = tmp_.path().string() + "/";
  }
  // Read-only directories below the root must not keep their contents from being removed.
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path(), ignored))
      if (entry.is_directory(ignored))
        chmod(entry.path().c_str(), 0777);
  }

  // Makes the directory (and parents) below the root; writable or read-only for the child.
  std::string Dir(const std::string& name, bool writable) const {
    fs::create_directories(root_ + name);
    for (fs::path p = root_ + name; p.string().size() > root_.size(); p = p.parent_path())
      chmod(p.c_str(), 0755);
    chmod((root_ + name).c_str(), writable ? 0777 : 0555);
    return root_ + name + "/";
  }
  // Puts a station file in a directory made by Dir (which must be writable by the test itself).
  std::string File(const std::string& dir, const std::string& name, bool writable) const {
    chmod(dir.c_str(), 0777);
    testsupport::WriteFileBytes(dir + name, "144\r\n");
    chmod((dir + name).c_str(), writable ? 0666 : 0444);
    return dir + name;
  }
  void ReadOnly(const std::string& dir) const { chmod(dir.c_str(), 0555); }
  // Names that cannot be a directory: a-file, dangling (a link to nothing), loop-a and loop-b.
  void NotDirectories() const {
    testsupport::WriteFileBytes(root_ + "a-file", "");
    ASSERT_EQ(::symlink("nowhere", (root_ + "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", (root_ + "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (root_ + "loop-b").c_str()), 0);
  }

  // The place as the unprivileged child chooses it: "dir|example".
  static std::string Choose(const pc::DataPlaceSettings& settings) {
    return testsupport::RunUnprivileged([&] {
      const pc::DataPlace place = pc::ChooseDataPlace(settings);
      return place.dir + "|" + place.example;
    });
  }

  pc::DataPlaceSettings Settings(const std::string& programDir) const {
    return {programDir, "Station.Dat", "lunecho", "", "", root_ + "home"};
  }

  testsupport::TempDir tmp_{testsupport::UnprivilegedReachable(PROJECT_BINARY_DIR),
                            "dataplace-test"};
  std::string root_;
};

TEST_F(DataPlaces, ChoosesWhereTheStationsAreKept) {
  const std::string xdg = root_ + "home/.local/share/lunecho/";

  // A portable copy that may write beside itself, with or without a station file.
  const std::string portableEmpty = Dir("portable-empty", true);
  const std::string portableFull = Dir("portable-full", true);
  File(portableFull, "Station.Dat", true);
  // A station file the user may not write, beside a program in a read-only place: it becomes the
  // example, whatever its case.
  const std::string sharedCopy = Dir("shared-copy", true);
  const std::string sharedFile = File(sharedCopy, "STATION.DAT", false);
  ReadOnly(sharedCopy);
  // A read-only place without a station file.
  const std::string readOnlyEmpty = Dir("read-only-empty", false);
  // An installed program: bin/ beside share/lunecho/, even where bin/ may be written.
  const std::string bin = Dir("usr/bin", true);
  const std::string example = File(Dir("usr/share/lunecho", true), "Station.Dat", false);
  // Installed, and the user has saved before.
  const std::string savedBin = Dir("opt/bin", false);
  File(Dir("opt/share/lunecho", true), "Station.Dat", false);
  const std::string savedHome = root_ + "saved-home/";
  File(Dir("saved-home/.local/share/lunecho", true), "station.dat", true);
  // A named directory, as it is written.
  const std::string named = Dir("named", true);

  struct Case {
    const char* name;
    pc::DataPlaceSettings settings;
    std::string expected;  // dir|example
  };
  const Case cases[] = {
      {"portable, no station file yet", Settings(portableEmpty), portableEmpty + "|"},
      {"portable, with its station file", Settings(portableFull), portableFull + "|"},
      {"read-only station file beside the program", Settings(sharedCopy), xdg + "|" + sharedFile},
      {"read-only place without a station file", Settings(readOnlyEmpty), xdg + "|"},
      {"installed: the example from share/lunecho", Settings(bin), xdg + "|" + example},
      {"installed, saved before: no example",
       {savedBin, "Station.Dat", "lunecho", "", "", savedHome},
       savedHome + ".local/share/lunecho/|"},
      {"XDG_DATA_HOME",
       {bin, "Station.Dat", "lunecho", "", root_ + "xdg", root_ + "home"},
       root_ + "xdg/lunecho/|" + example},
      {"a relative XDG_DATA_HOME does not count",
       {bin, "Station.Dat", "lunecho", "", "relative/xdg", root_ + "home"},
       xdg + "|" + example},
      {"LUNECHO_DIR over a portable copy",
       {portableFull, "Station.Dat", "lunecho", root_ + "named", "", root_ + "home"},
       named + "|" + portableFull + "Station.Dat"},
      {"LUNECHO_DIR over an installed program",
       {bin, "Station.Dat", "lunecho", named, root_ + "xdg", root_ + "home"},
       named + "|" + example},
      {"no home at all: beside the program",
       {readOnlyEmpty, "Station.Dat", "lunecho", "", "", ""},
       readOnlyEmpty + "|"},
      {"a relative HOME does not count either",
       {readOnlyEmpty, "Station.Dat", "lunecho", "", "", "relative/home"},
       readOnlyEmpty + "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Choose(c.settings), c.expected);
  }
}

// HOME as the environment gives it counts only as an absolute path; otherwise, as when it is unset,
// the user database says where the home is.
TEST_F(DataPlaces, ARelativeHomeIsTakenFromTheUserDatabase) {
  const std::string result = testsupport::RunUnprivileged([] {
    std::string out;
    for (const char* home : {"relative/home", "", "/an/absolute/home"}) {
      ::setenv("HOME", home, 1);
      out +=
          pc::DataPlaceSettingsFromEnvironment("", "Station.Dat", "lunecho", "LUNECHO_DIR").home +
          "|";
    }
    return out;
  });
  const passwd* user = ::getpwuid(::geteuid() == 0 ? testsupport::UnprivilegedUid() : ::getuid());
  ASSERT_NE(user, nullptr);
  const std::string database = user->pw_dir;
  EXPECT_EQ(result, database + "|" + database + "|/an/absolute/home|");
}

// What keeps a save out of the chosen directory is said before any work is done, in words; as
// the user sees it, not root.
TEST_F(DataPlaces, ProblemsOfTheStationDirectoryAreToldBeforehand) {
  const std::string open = Dir("open", true);
  const std::string locked = Dir("locked", false);
  const std::string lockedWithFile = Dir("locked-with-file", true);
  File(lockedWithFile, "STATION.DAT", true);
  ReadOnly(lockedWithFile);
  const std::string lockedWithReadOnlyFile = Dir("locked-read-only-file", true);
  File(lockedWithReadOnlyFile, "Station.Dat", false);
  ReadOnly(lockedWithReadOnlyFile);
  NotDirectories();
  testsupport::WriteFileBytes(root_ + "bell\a\x1b[2J", "not a directory");
  struct Case {
    const char* name;
    std::string dir;
    bool homeless;
    std::string problem;
  };
  const Case cases[] = {
      {"a directory the user may write", open, false, ""},
      {"missing, made at the first save", open + "new/lunecho/", false, ""},
      {"a writable station file in a locked directory", lockedWithFile, false, ""},
      {"a file", root_ + "a-file/", false, root_ + "a-file is not a directory"},
      {"a file whose name holds control characters", root_ + "bell\a\x1b[2J/", false,
       root_ + "bell\\a\\e[2J is not a directory"},
      {"a dangling link", root_ + "dangling/", false,
       root_ + "dangling is a symbolic link to something that does not exist"},
      {"a loop of links", root_ + "loop-a/", false, root_ + "loop-a is a loop of symbolic links"},
      {"locked, no station file", locked, false, "you may not write in " + root_ + "locked"},
      {"locked, a read-only station file", lockedWithReadOnlyFile, false,
       "you may not write in " + root_ + "locked-read-only-file"},
      {"below a file (XDG_DATA_HOME a file)", root_ + "a-file/lunecho/", false,
       "cannot make " + root_ + "a-file/lunecho: " + root_ + "a-file is not a directory"},
      {"below a locked directory", locked + "lunecho/", false,
       "cannot make " + locked + "lunecho: you may not write in " + root_ + "locked"},
      {"no home: the program's locked directory", locked, true,
       "no home directory is known, so you may not write in " + root_ + "locked"},
      {"a name longer than a path", "/" + std::string(5000, 'd') + "/", false,
       "its name is 5002 characters long, longer than a path may be (4096)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::DataPlace place;
    place.dir = c.dir;
    place.homeless = c.homeless;
    EXPECT_EQ(
        testsupport::RunUnprivileged([&] { return pc::DataPlaceProblem(place, "Station.Dat"); }),
        c.problem);
  }
}

TEST_F(DataPlaces, TheDataDirectoryIsMadeWhenFirstNeeded) {
  const std::string home = Dir("home", true);
  const std::string locked = Dir("locked", false);
  const std::string result = testsupport::RunUnprivileged([&] {
    std::string out;
    const std::string dir = home + ".local/share/lunecho/";
    out += std::to_string(pc::MakeDataDirectory(dir)) + " ";
    struct stat st {};
    out += stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "made " : "missing ";
    out += std::to_string(st.st_mode & 0777) + " ";
    out += std::to_string(pc::MakeDataDirectory(dir)) + " ";  // already there
    out += std::to_string(pc::MakeDataDirectory(locked + "lunecho/"));
    return out;
  });
  EXPECT_EQ(result, "0 made " + std::to_string(0700) + " 0 " + std::to_string(pc::kIoAccessDenied));
}

// A station directory that a link leads nowhere from, or one below a name that is not a
// directory, fails its save with the reason in words, as the notice at start gave it, not the
// host's "No such file or directory" or "Not a directory".
TEST_F(DataPlaces, ADirectoryBehindABrokenLinkIsNamedAsSuch) {
  NotDirectories();
  const struct {
    const char* name;
    std::string dir;
    int error;
    std::string reason;
  } cases[] = {
      {"a dangling link", root_ + "dangling/", pc::kIoPathNotFound,
       "cannot make the directory " + root_ +
           "dangling: it is a symbolic link to something that does not exist"},
      {"a loop of links", root_ + "loop-a/", pc::kIoPathNotFound,
       "cannot make the directory " + root_ + "loop-a: it is a loop of symbolic links"},
      {"a file", root_ + "a-file/", pc::kIoPathNotFound,
       "cannot make the directory " + root_ + "a-file: it is not a directory"},
      // XDG_DATA_HOME a file or a link to nothing: the name above is what is in the way.
      {"below a file", root_ + "a-file/lunecho/", pc::kIoPathNotFound,
       "cannot make the directory " + root_ + "a-file/lunecho: " + root_ +
           "a-file is not a directory"},
      {"below a dangling link", root_ + "dangling/lunecho/", pc::kIoFileNotFound,
       "cannot make the directory " + root_ + "dangling/lunecho: " + root_ +
           "dangling is a symbolic link to something that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(pc::MakeDataDirectory(c.dir, &reason), c.error);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
