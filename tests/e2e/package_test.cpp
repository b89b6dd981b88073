// The Debian package as a user gets it: built by CPack, checked by lintian, unpacked into a
// temporary root (dpkg-deb -x), and its programs run from there by an ordinary user, who keeps
// the stations in the per-user data directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunShell;

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg-deb", "lintian", "hardening-check", "man", "tmux", "setpriv"})
      RequireOrSkip(testsupport::HaveCommand(tool), std::string(tool) + " is not installed");
    ASSERT_FALSE(tmp_.path().empty());
    // The unprivileged user must reach everything below.
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    dir_ = tmp_.path().string() + "/";
  }
  // A directory the unprivileged user owns.
  std::string UserDir(const std::string& name) const {
    const std::string path = dir_ + name;
    fs::create_directories(path);
    if (geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), testsupport::UnprivilegedUid(), testsupport::UnprivilegedGid()),
                0);
    }
    return path;
  }
  // A shell command as the unprivileged user (root gives itself up), with a home of its own and
  // none of the test's own station settings.
  std::string AsUser(const std::string& home, const std::string& command) const {
    const std::string who =
        geteuid() == 0
            ? "setpriv --reuid=" + std::to_string(testsupport::UnprivilegedUid()) +
                  " --regid=" + std::to_string(testsupport::UnprivilegedGid()) + " --clear-groups "
            : "";
    return "env -u LUNECHO_DIR -u XDG_DATA_HOME HOME=" + Quote(home) + " " + who + command;
  }
  std::string BuildPackage() const {
    const testsupport::ShellResult built =
        RunShell(Quote(CPACK_COMMAND) + " -G DEB --config " +
                 Quote(PROJECT_BINARY_DIR "/CPackConfig.cmake") + " -B " + Quote(dir_ + "out"));
    EXPECT_EQ(built.status, 0) << built.out;
    for (const auto& entry : fs::directory_iterator(dir_ + "out"))
      if (entry.path().extension() == ".deb")
        return entry.path().string();
    return {};
  }

  testsupport::TempDir tmp_{testsupport::UnprivilegedReachable(PROJECT_BINARY_DIR), "package-test"};
  std::string dir_;
};

TEST_F(Package, BuiltCheckedUnpackedAndRunByAnOrdinaryUser) {
  const std::string deb = BuildPackage();
  ASSERT_FALSE(deb.empty());

  // Control fields: the section, and Depends worked out from the shared libraries.
  EXPECT_EQ(RunShell("dpkg-deb -f " + Quote(deb) + " Package Section").out,
            "Package: lunecho\nSection: hamradio\n");
  const std::string depends = RunShell("dpkg-deb -f " + Quote(deb) + " Depends").out;
  for (const char* library :
       {"libc6", "libncursesw6", "libtinfo6", "libstdc++6", "libc-ares2", "liberfa1"})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  EXPECT_NE(RunShell("dpkg-deb -f " + Quote(deb) + " Description").out.find("moonbounce"),
            std::string::npos);

  // The files, every one owned by root.
  std::set<std::string> files;
  for (const std::string& line : testsupport::Lines(RunShell("dpkg-deb -c " + Quote(deb)).out)) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    if (line[0] == '-')
      files.insert(line.substr(line.find("./") + 1));
  }
  const std::set<std::string> expected = {
      "/usr/bin/fixloc",
      "/usr/bin/gpssim",
      "/usr/bin/lunecho",
      "/usr/share/doc/lunecho/README.md.gz",
      "/usr/share/doc/lunecho/changelog.gz",
      "/usr/share/doc/lunecho/copyright",
      "/usr/share/lunecho/Station.Dat",
      "/usr/share/man/man1/fixloc.1.gz",
      "/usr/share/man/man1/gpssim.1.gz",
      "/usr/share/man/man1/lunecho.1.gz",
  };
  EXPECT_EQ(files, expected);

  // lintian: no errors (exit status 1 on an error).
  const testsupport::ShellResult checked = RunShell("lintian --tag-display-limit 0 " + Quote(deb));
  EXPECT_EQ(checked.status, 0) << checked.out;
  for (const std::string& line : testsupport::Lines(checked.out))
    EXPECT_NE(line.substr(0, 3), "E: ") << line;

  const std::string root = dir_ + "root";
  ASSERT_EQ(RunShell("dpkg-deb -x " + Quote(deb) + " " + Quote(root)).status, 0);
  const std::string bin = root + "/usr/bin/";
  const std::string home = UserDir("home");
  const std::string work = UserDir("work");

  // The programs are built with the hardening of a Debian package: PIE, stack protector,
  // fortified functions, read-only relocations bound at start-up (hardening-check fails on a
  // missing one). Control-flow protection is left out: Debian 12's toolchain does not mark it.
  if (HARDENED_BUILD) {
    const testsupport::ShellResult hardening =
        RunShell("hardening-check --nocfprotection " + Quote(bin + "lunecho") + " " +
                 Quote(bin + "fixloc") + " " + Quote(bin + "gpssim"));
    EXPECT_EQ(hardening.status, 0) << hardening.out;
  }

  // The manual pages render without a warning; the programs answer.
  for (const char* page : {"lunecho", "fixloc", "gpssim"}) {
    SCOPED_TRACE(page);
    const std::string path = root + "/usr/share/man/man1/" + page + ".1.gz";
    EXPECT_EQ(
        RunShell("(" + AsUser(home, "man --warnings -l " + Quote(path)) + " 2>&1 >/dev/null)").out,
        "");
    const testsupport::ShellResult version =
        RunShell(AsUser(home, Quote(bin + page) + " --version"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, std::string(page).size() + 1), std::string(page) + " ");
  }

  // fixloc on its simulated receiver writes the location file where the user works.
  const testsupport::ShellResult located =
      RunShell(AsUser(home, "sh -c " + Quote("cd " + Quote(work) + " && FIXLOC_COM1=sim: " +
                                             Quote(bin + "fixloc") + " /D /W")));
  EXPECT_EQ(located.status, 0) << located.out;
  EXPECT_NE(located.out.find("File VHFQTH.DAT has been revised."), std::string::npos)
      << located.out;
  EXPECT_FALSE(testsupport::ReadFileBytes(work + "/VHFQTH.DAT").empty());
  // lunecho --plan takes that position and the installed example stations (ERFA found).
  const testsupport::ShellResult planned =
      RunShell(AsUser(home, "sh -c " + Quote("cd " + Quote(work) + " && " + Quote(bin + "lunecho") +
                                             " --plan --days 2 --from 2027-01-14T20:00Z")));
  EXPECT_EQ(planned.status, 0) << planned.out;
  EXPECT_NE(planned.out.find(", from VHFQTH.DAT\n"), std::string::npos) << planned.out;
  EXPECT_NE(planned.out.find("\n    5    10368  "), std::string::npos) << planned.out;

  // lunecho starts with the example stations and saves the user's own in ~/.local/share/lunecho.
  const testsupport::TmuxServer tmux("package-test", dir_);
  ASSERT_EQ(tmux.NewSession(
                    "calc", 80, 24, work,
                    AsUser(home, Quote(bin + "lunecho")) + "; echo $? > " + Quote(dir_ + "status"))
                .status,
            0);
  ASSERT_TRUE(tmux.WaitFor("calc", {"Data Set 1", "Frequency            :   144 MHz"}));
  tmux.Type("calc", "1296");
  tmux.SendKeys("calc", "Enter C-End");
  ASSERT_TRUE(tmux.WaitFor("calc", {"Do you want to save these data to disk?"}));
  tmux.Type("calc", "Y");
  EXPECT_EQ(testsupport::WaitForStatusFile(dir_ + "status"), 0);

  const std::string saved = home + "/.local/share/lunecho/Station.Dat";
  EXPECT_EQ(testsupport::ReadFileBytes(saved).substr(0, 5), " 1296");
  struct stat st {};
  ASSERT_EQ(stat((home + "/.local/share/lunecho").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid() == 0 ? testsupport::UnprivilegedUid() : geteuid());
  EXPECT_EQ(testsupport::SortedFileNames(bin),
            (std::vector<std::string>{"fixloc", "gpssim", "lunecho"}));
  EXPECT_EQ(testsupport::ReadFileBytes(root + "/usr/share/lunecho/Station.Dat"),
            testsupport::ReadFileBytes(PROJECT_SOURCE_DIR "/data/Station.Dat"));
}

}  // namespace
