// The Ctrl-U companion launch: the companion run from the program's directory, and the two-line
// notice when it cannot be run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calc/station.h"
#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "swapexec/launch.h"
#include "swapexec/swapengine.h"
#include "tests/support/files.h"
#include "tests/support/work_dir.h"
#include "ui/screenkit.h"

namespace {

namespace fs = std::filesystem;

// The background goes in the high four bits of the attribute byte and the text colour in the low
// four; << binds tighter than |.
constexpr std::uint8_t kHighlight = lunecho::HighlightBackground << 4 | lunecho::HighlightTextColor;

class Launch : public ::testing::Test {
 protected:
  // The clock is made virtual before a test reads it, and the page count is set before the machine
  // is started, since it takes effect at a start.
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    pc::UseVirtualClock();
    pc::ResetCpu();
    pc::SetEmsPagesForNextStart(8);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    pc::ResetScreen();
    pc::ClearToneRecord();
    lunecho::SetColorScheme();
    lunecho::SetNormalColors();
    // Rows 23 to 25 full of dots, so that every cell the notice changes shows.
    for (int row = 23; row <= 25; ++row) {
      pc::GotoXY(1, row);
      pc::WriteText(std::string(row == 25 ? 79 : 80, '.'));
    }
  }
  void TearDown() override {
    pc::SetEmsPagesForNextStart(-1);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  }
  // Programs are run from here: the build tree allows it where /tmp may not.
  testsupport::WorkDir work_{PROJECT_BINARY_DIR, "launch"};
  // Copied from work_, which must stay declared above it, as members are built in that order. It
  // is empty when the directory could not be made or entered, and SetUp then fails the test.
  const fs::path dir_ = work_.path();
};

TEST_F(Launch, NoticeWhenTheCompanionIsMissing) {
  lunecho::SetProgramDir(dir_.string() + "/");
  const pc::Micros start = pc::Now();
  lunecho::LaunchCompanion();
  const std::string line1 = " Unable to run TARV.EXE from within Orbivane ";
  const std::string line2 = " You may run TARV.EXE from DOS instead. ";
  ASSERT_EQ(line1.size(), 45u);
  EXPECT_EQ(pc::RowText(23), std::string(17, '.') + line1 + std::string(18, '.'));
  EXPECT_EQ(pc::RowText(24),
            std::string(4, '.') + std::string(15, ' ') + line2 + std::string(21, ' '));
  EXPECT_EQ(pc::RowText(25), std::string(9, '.') + std::string(71, ' '));
  for (int c = 18; c < 18 + 45; ++c)
    EXPECT_EQ(pc::CellAt(c, 23).attribute, kHighlight) << c;
  EXPECT_NE(pc::CellAt(17, 23).attribute, kHighlight);
  for (int c = 20; c < 20 + 40; ++c)
    EXPECT_EQ(pc::CellAt(c, 24).attribute, kHighlight) << c;
  ASSERT_EQ(pc::RecordedTones().size(), 1u);
  EXPECT_EQ(pc::RecordedTones()[0].hz, 800u);
  // The times can be compared exactly because the clock is virtual: 5,150,000 microseconds pass on
  // it, not on the host's clock.
  EXPECT_EQ(pc::Now() - start, 150'000 + 5'000'000);  // the tone, then the 5 s wait
  EXPECT_EQ(pc::dos::EmsHandlesInUse(), 0);
}

TEST_F(Launch, CompanionThatRunsLeavesTheScreenAlone) {
  lunecho::SetProgramDir(dir_.string() + "/");
  // The file name is in lower case though the notice says TARV.EXE, and the script ends with
  // status 3: neither may count as a companion that cannot be run.
  std::ofstream(dir_ / "tarv.exe") << "#!/bin/sh\necho ran > ran.txt\nexit 3\n";
  fs::permissions(dir_ / "tarv.exe", fs::perms::owner_all);
  const std::string before = pc::DumpScreenText();
  lunecho::LaunchCompanion();
  EXPECT_TRUE(fs::exists(dir_ / "ran.txt"));
  EXPECT_EQ(pc::DumpScreenText(), before);
  EXPECT_TRUE(pc::RecordedTones().empty());
}

TEST_F(Launch, EmptyProgramDirLooksInTheCurrentDirectory) {
  lunecho::SetProgramDir("");
  std::ofstream(dir_ / "TARV.EXE") << "#!/bin/sh\necho ran > ran.txt\n";
  fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
  lunecho::LaunchCompanion();
  EXPECT_TRUE(fs::exists(dir_ / "ran.txt"));
}

// An installed calculator: the companion beside the program wins, one the user keeps beside the
// stations is found too.
TEST_F(Launch, CompanionBesideTheProgramOrBesideTheStations) {
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "stations");
  auto companion = [&](const fs::path& path, const std::string& mark) {
    std::ofstream(path) << "#!/bin/sh\necho " << mark << " > ran.txt\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  lunecho::SetProgramDir((dir_ / "bin").string() + "/");
  ASSERT_TRUE(lunecho::SetStationPlace((dir_ / "stations").string() + "/", ""));
  // At first the only companion is beside the stations. The second launch finds one in both
  // places, and as each script overwrites ran.txt, the mark left there names the one that ran
  // last.
  companion(dir_ / "stations" / "Tarv.exe", "stations");
  lunecho::LaunchCompanion();
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "ran.txt"), "stations\n");
  companion(dir_ / "bin" / "TARV.EXE", "program");
  lunecho::LaunchCompanion();
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "ran.txt"), "program\n");
  EXPECT_TRUE(pc::RecordedTones().empty());
}

TEST_F(Launch, LongNameIsCutToTenCharacters) {
  lunecho::ShowCannotRun("COMPANION12.EXE");
  EXPECT_EQ(pc::RowText(23, 40 - 23, 40 - 23 + 46),
            " Unable to run COMPANION1 from within Orbivane ");
}

}  // namespace
