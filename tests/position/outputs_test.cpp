// The location file's bytes and the screen report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/devices/screen.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "position/outputs.h"
#include "position/position.h"
#include "tests/support/files.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using fixloc::PositionRecord;
using testsupport::ReadFileBytes;

PositionRecord Decoded(const char* sentence) {
  PositionRecord fix;
  fixloc::DecodeGga(sentence, fix);
  return fix;
}

const char* const kKansas = "$GPGGA,123519,3855.43,N,09446.53,W,1,6,2.1,275,M,,M,,*";
const char* const kMunich = "$GPGGA,123519,4808.09,N,01134.50,E,1,6,2.1,519,M,,M,,*";

TEST(LocationLine, FieldsAndBlanksByteForByte) {
  struct Case {
    const char* sentence;
    const char* line;
  };
  const Case cases[] = {
      {kKansas, "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW"},
      {kMunich, "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD"},
      // Negative elevation keeps one leading blank; a four-digit one none.
      {"$GPGGA,1,3351.60,S,15112.60,E,1,6,2.1,-12,M*",
       "33 51 36.00 S 151 12 36.00  -12.0 2 E QF56OD"},
      {"$GPGGA,1,3351.60,S,15112.60,E,1,6,2.1,1127.7,M*",
       "33 51 36.00 S 151 12 36.00 1127.7 2 E QF56OD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(fixloc::FormatLocationLine(Decoded(c.sentence)), c.line);
  }
  EXPECT_EQ(fixloc::FormatLocationLine(Decoded(kKansas)).size(), 43u);
  EXPECT_EQ(fixloc::FormatLocationLine(Decoded(kMunich)).size(), 42u);
}

// Seconds are rounded to what is written (2 decimals in the file, 1 on the screen), and seconds
// that round to 60 carry into the minutes and on into the degrees: neither ever reads 60. The
// receiver's fraction of a minute is kept whole until then.
TEST(LocationLine, SecondsThatRoundTo60CarryIntoMinutesAndDegrees) {
  struct Case {
    const char* latitude;   // ddmm.mmmmm
    const char* longitude;  // dddmm.mmmmm
    const char* line;
    const char* reportLatitude;
    const char* reportLongitude;
  };
  const Case cases[] = {
      {"3855.99995", "09446.53", "38 56  0.00 N 94 46 31.80", " 38°  56'   0.0\" N",
       " 94°  46'  31.8\" W"},
      {"3859.99995", "09459.99995", "39 0  0.00 N 95 0  0.00", " 39°   0'   0.0\" N",
       " 95°   0'   0.0\" W"},
      {"8959.99999", "17959.99999", "90 0  0.00 N 180 0  0.00", " 90°   0'   0.0\" N",
       "180°   0'   0.0\" W"},
      // 59.952 seconds: 59.95 in the file, but 60.0 and so the next minute on the screen.
      {"3855.9992", "09446.9992", "38 55 59.95 N 94 46 59.95", " 38°  56'   0.0\" N",
       " 94°  47'   0.0\" W"},
      // Just below the carry in both, and the plain two decimals of minutes.
      {"3855.99158", "09446.99", "38 55 59.49 N 94 46 59.40", " 38°  55'  59.5\" N",
       " 94°  46'  59.4\" W"},
      {"0000.00000", "00000.00000", "0 0  0.00 N 0 0  0.00", "  0°   0'   0.0\" N",
       "  0°   0'   0.0\" W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latitude + std::string(" ") + c.longitude);
    const std::string sentence =
        std::string("$GPGGA,123519,") + c.latitude + ",N," + c.longitude + ",W,1,6,2.1,275,M,,M,,*";
    const PositionRecord fix = Decoded(sentence.c_str());
    const std::string line = fixloc::FormatLocationLine(fix);
    EXPECT_EQ(line.substr(0, line.find("  275.0")), c.line);
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetScreen(0x07);
    pc::ClearScreen();
    fixloc::ShowPositionReport(fix, sentence);
    EXPECT_EQ(pc::RowText(3, 15, 32), c.reportLatitude);
    EXPECT_EQ(pc::RowText(4, 15, 32), c.reportLongitude);
  }
}

// Each test works in a fresh current directory.
class LocationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetScreen(0x07);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    old_ = fs::current_path();
    char pattern[] = "/tmp/fixloc-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(dir_))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string Contents(const std::string& name) { return ReadFileBytes(name); }
  static void Put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string Confirmation() { return pc::RowText(25, 25, 57); }
  fs::path old_, dir_;
};

TEST_F(LocationFile, ReplacesAnExistingFileWholeAndConfirms) {
  Put("VHFQTH.DAT", "an older and much longer position line that must vanish entirely\r\n");
  EXPECT_TRUE(fixloc::WriteLocationFile(Decoded(kKansas)));
  EXPECT_EQ(Contents("VHFQTH.DAT"), "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW");
  EXPECT_EQ(Confirmation(), "File VHFQTH.DAT has been revised.");
  EXPECT_EQ(pc::WhereX(), 58);  // no line end after it
  EXPECT_EQ(pc::WhereY(), 25);
  // Nothing but the file is left behind (the temporary file is gone).
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(LocationFile, KeepsTheNameAnExistingFileHasInAnyCase) {
  Put("vhfqth.dat", "old");
  EXPECT_TRUE(fixloc::WriteLocationFile(Decoded(kMunich)));
  EXPECT_EQ(Contents("vhfqth.dat"), "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD");
  EXPECT_FALSE(fs::exists("VHFQTH.DAT"));
}

TEST_F(LocationFile, FailuresLeaveTheOldFileAndShowNothing) {
  struct Case {
    const char* what;
    void (*prepare)();
    const char* left;  // contents afterwards ("" when no file)
  };
  const Case cases[] = {
      {"read-only file",
       [] {
         Put("VHFQTH.DAT", "keep me");
         fs::permissions("VHFQTH.DAT", fs::perms::owner_read | fs::perms::group_read);
       },
       "keep me"},
      {"directory of that name", [] { fs::create_directory("VHFQTH.DAT"); }, nullptr},
      // A device behind the name would swallow the line (or take it over a disk's first bytes)
      // while the confirmation said it was written.
      {"link to the null device", [] { fs::create_symlink("/dev/null", "VHFQTH.DAT"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    pc::ResetScreen(0x07);
    EXPECT_FALSE(fixloc::WriteLocationFile(Decoded(kKansas)));
    EXPECT_EQ(Confirmation(), std::string(33, ' '));
    if (c.left != nullptr) {
      EXPECT_EQ(Contents("VHFQTH.DAT"), c.left);
    }
    if (!fs::is_symlink(fs::symlink_status("VHFQTH.DAT")))
      fs::permissions("VHFQTH.DAT", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all("VHFQTH.DAT");
  }
}

// A directory the user may enter but not write (555): a file there that the user may write is
// rewritten in place and keeps its mode; otherwise nothing changes and nothing is shown. Root
// writes anywhere, so the child gives root up first; its exit code tells what it saw. The modes
// deny the owner too, so that the cases hold for an ordinary user, who owns what the test makes.
TEST_F(LocationFile, UnwritableDirectoryWritesOnlyAWritableFile) {
  const struct {
    const char* what;
    const char* before;  // nullptr: no file
    fs::perms mode;
    bool written;
  } cases[] = {
      {"no file", nullptr, fs::perms::none, false},
      {"file open to all", "an older position",
       fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec,
       true},
      {"file nobody may write", "an older position",
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all("VHFQTH.DAT");
    if (c.before != nullptr) {
      Put("VHFQTH.DAT", c.before);
      fs::permissions("VHFQTH.DAT", c.mode);
    }
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    EXPECT_EXIT(
        {
          if (!testsupport::DropToUnprivilegedUser())
            std::_Exit(10);
          const bool written = fixloc::WriteLocationFile(Decoded(kKansas));
          const bool confirmed = Confirmation() == "File VHFQTH.DAT has been revised.";
          std::_Exit(written == confirmed ? (written ? 1 : 0) : 12);
        },
        ::testing::ExitedWithCode(c.written ? 1 : 0), "");
    if (c.before == nullptr) {
      EXPECT_FALSE(fs::exists("VHFQTH.DAT"));
      continue;
    }
    EXPECT_EQ(Contents("VHFQTH.DAT"),
              c.written ? "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW" : c.before);
    EXPECT_EQ(fs::status("VHFQTH.DAT").permissions(), c.mode);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  }
}

class PositionReport : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetScreen(0x07);
  }
  static std::string Row(int row) {
    std::string text = pc::RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

TEST_F(PositionReport, SevenLinesFromTheTopOfACleanScreen) {
  pc::ClearScreen();
  fixloc::ShowPositionReport(Decoded(kKansas), kKansas);
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), std::string("Data        : ") + kKansas);
  EXPECT_EQ(Row(3), "Latitude    :  38°  55'  25.8\" N");
  EXPECT_EQ(Row(4), "Longitude   :  94°  46'  31.8\" W");
  EXPECT_EQ(Row(5), "Grid square :  EM28OW");
  EXPECT_EQ(Row(6), "Elevation   :  275 meters");
  EXPECT_EQ(Row(7), "");
  EXPECT_EQ(pc::WhereY(), 8);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::CellAt(18, 3).character, 0xF8);  // the degree sign of code page 437
}

TEST_F(PositionReport, FeetAndNarrowValues) {
  pc::ClearScreen();
  const char* sentence = "$GPGGA,1,0508.09,S,00734.50,E,1,6,2.1,166,F,,M,,*";
  fixloc::ShowPositionReport(Decoded(sentence), sentence);
  EXPECT_EQ(Row(3), "Latitude    :   5°   8'   5.4\" S");
  EXPECT_EQ(Row(4), "Longitude   :   7°  34'  30.0\" E");
  EXPECT_EQ(Row(6), "Elevation   :  100 feet");
}

TEST_F(PositionReport, AfterTheConfirmationItScrollsInBelowRow25) {
  pc::GotoXY(25, 25);
  pc::WriteText("File VHFQTH.DAT has been revised.");
  fixloc::ShowPositionReport(Decoded(kKansas), kKansas);
  // The first line end scrolled the confirmation up; six more lines followed it.
  EXPECT_EQ(Row(18), "                        File VHFQTH.DAT has been revised.");
  EXPECT_EQ(Row(19), std::string("Data        : ") + kKansas);
  EXPECT_EQ(Row(23), "Elevation   :  275 meters");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "");
}

}  // namespace
