// The calculator's main program on the screen model: start-up, the key loop and the way out.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/host/files/dataplace.h"
#include "tests/ui/calc_screen_support.h"

namespace calctest {
namespace {

namespace fs = std::filesystem;

// One data set as the station file holds it: ten right-aligned numbers in the order of the
// screen's fields, then CR LF. The first number, the frequency, takes five characters, which later
// tests compare on their own.
const std::string kExampleLine = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
// How a data set with nothing entered is saved: zeros in all ten fields, not a blank line.
const std::string kEmptyLine = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";
// Each Enter stores a value and selects the next field, so the ten entries fill fields 1 to 10 in
// order. The typed 0.3 and 0.5 must come back from the file as 0.30 and 0.50.
const std::string kExampleKeys = "144\r21.5\r1000\r0.5\r21.5\r0.3\r0.5\r50\r30\r200\r";

// Gives each test a temporary directory of its own, which serves as both the program's place and
// the station file's, so no test sees another's files.
class Driver : public CalcScreenTest {
 protected:
  void SetUp() override {
    CalcScreenTest::SetUp();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/lunecho-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CalcScreenTest::TearDown();
  }
  std::string ProgramPath() const { return (dir_ / "lunecho").string(); }
  // The stations beside the program, a portable copy's place.
  lunecho::StationPlace Beside() const { return {dir_.string() + "/", ""}; }
  fs::path StationFile() const { return dir_ / "Station.Dat"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // start-up reads it. Binary mode keeps the CR LF pairs as written.
  void WriteStationFile(const std::string& text) const {
    std::ofstream(StationFile(), std::ios::binary) << text;
  }
  // A file that does not exist reads as an empty string, so a comparison with expected text then
  // simply fails.
  std::string ReadStationFile() const {
    std::ifstream in(StationFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Start-up, then the keys (which must end the loop), then the way out.
  void Run(const std::string& keys) {
    // Start-up must come before the keys are scripted, because it discards whatever is already
    // waiting at the keyboard.
    lunecho::StartCalculator(ProgramPath(), Beside());
    pc::ScriptKeys(keys);
    lunecho::RunKeyLoop();
    lunecho::EndCalculator();
  }
  // Recognises the save question by its 900 Hz tone in the tone record, not by screen text. The
  // record accumulates, so a test that runs several cases must clear it between them.
  bool Asked() const {
    for (const auto& tone : pc::RecordedTones()) {
      if (tone.hz == 900)
        return true;
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(Driver, FirstScreen) {
  WriteStationFile(kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);
  lunecho::StartCalculator(ProgramPath(), Beside());
  // The expected figures hang together: 20.7 K and 35.4 K add up to 56.1 K, and the array's 30 K
  // on top gives 86.1 K. The apogee ratio lies 2.0 dB under the perigee one.
  EXPECT_EQ(Block(1, 25, 1, 80), R"(                          Bluefern Software
                       Lunecho : EME Link Calculator


═══════════ Data Set 1 ═══════════╦════════════ Calculated values ═════════
                                  ║
Frequency            :   144 MHz  ║    Transmitter ERP            :  76.9 kW
                                  ║
TX antenna gain      :  21.5 dBi  ║    RX line loss temp.         :  20.7 K
TX output power      :  1000 W    ║
TX line loss         :   0.5 dB   ║  + RX system temp.            :  35.4 K
                                  ║
RX antenna gain      :  21.5 dBi  ║  = RX effective system Temp.  :  56.1 K
RX line loss         :  0.30 dB   ║
RX noise figure      :  0.50 dB   ║    RX system temp. @ cold sky :  86.1 K
RX bandwidth         :    50 Hz   ║
RX array temp        :    30 K    ║
                                  ║    S/N ratio, perigee         :   8.1 dB
Sky temperature      :   200 K    ║               apogee          :   6.1 dB
                                  ║
══════════════════════════════════╩════════════════════════════════════════
                         Press ←─ ─→ to change data sets

                            Press ↑ or ↓ to select
                           (c) 1996 Bluefern Software)");
  // Nothing is selected before the loop runs; the whole screen has the blue background.
  EXPECT_TRUE(RowHasAttr(7, 1, 23, kCyanOnBlue));
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // The high four bits of an attribute are the background: 4 (red) is accepted only for a
      // highlighted cell, and all others must have 1 (blue). ASSERT stops at the first wrong cell
      // instead of reporting up to 2000.
      ASSERT_EQ(AttrAt(column, row) >> 4, AttrAt(column, row) == kWhiteOnRed ? 4 : 1)
          << column << "," << row;
    }
  }
  EXPECT_EQ(lunecho::DriverState->CurrentField, 1);
  EXPECT_EQ(lunecho::DriverState->LastKey, 32);
  EXPECT_EQ(lunecho::DriverState->ValueColumn, 24);
}

TEST_F(Driver, NavigationWrapsAroundFieldsAndDataSets) {
  struct Case {
    std::string keys;
    int field;
    int dataSet;
  };
  // There are ten fields and five data sets, and both wrap: Up from field 1 selects 10, ten Downs
  // end at 1 again, Left from data set 1 selects 5, and five Rights return to 1.
  const Case cases[] = {
      {kUp, 10, 1},
      {kUp + kDown, 1, 1},
      {kDown + kDown + kUp, 2, 1},
      {kDown + kDown + kDown + kDown + kDown + kDown + kDown + kDown + kDown + kDown, 1, 1},
      {kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter, 10, 1},
      {kLeft, 1, 5},
      {kDown + kRight + kRight, 2, 3},
      {kRight + kRight + kRight + kRight + kRight, 1, 1},
      {kUp + "250\r", 1, 1},  // an edit of field 10 ended by Enter selects field 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    // Clears the driver's state left by the case before, so that every case counts from field 1 of
    // data set 1.
    pc::ClearDataSegment();
    // The "n" is there for the case that edits a field and is therefore asked about saving; it
    // also keeps that case from writing a station file.
    Run(c.keys + kCtrlEnd + "n");
    EXPECT_EQ(lunecho::DriverState->CurrentField, c.field);
    EXPECT_EQ(lunecho::DriverState->CurrentDataSet, c.dataSet);
  }
}

TEST_F(Driver, HighlightFollowsTheSelectedField) {
  lunecho::StartCalculator(ProgramPath(), Beside());
  pc::ScriptKeys(kUp);
  // Ctrl-End is scripted for 1000000 and the snapshot for 500000, so the picture shows the loop
  // still waiting, with Up already handled.
  pc::ScriptKeys(kCtrlEnd, 1000000);
  ScreenSnapshots snap({500000});
  lunecho::RunKeyLoop();
  ASSERT_EQ(snap.shots.size(), 1u);
  const auto& shot = snap.shots[0];
  // Up from field 1 wraps to field 10 on row 19. Row 7, which field 1 occupies, must have its
  // normal colour back.
  for (int column = 1; column <= 23; ++column) {
    EXPECT_EQ(shot.At(column, 19).attribute, kWhiteOnRed) << column;
    EXPECT_EQ(shot.At(column, 7).attribute, kCyanOnBlue) << column;
  }
  EXPECT_EQ(shot.cursorColumn, 24);
  EXPECT_EQ(shot.cursorRow, 19);
  // From the first key on, row 25 carries the highlighted way out instead of the notice.
  EXPECT_EQ(shot.Text(25, 25, 55), "  Press <Ctrl-End> to resume   ");
  for (int column = 25; column <= 55; ++column) {
    EXPECT_EQ(shot.At(column, 25).attribute, kWhiteOnRed) << column;
  }
}

TEST_F(Driver, ExampleStationTypedIntoAnEmptyDataSetAndSaved) {
  lunecho::StartCalculator(ProgramPath(), Beside());
  pc::ScriptKeys(kExampleKeys);
  pc::ScriptKeys(kCtrlEnd, 1000000);
  // The answer is scripted later than Ctrl-End, so it arrives when the question is already on the
  // screen.
  pc::ScriptKeys("Y", 2000000);
  ScreenSnapshots snap({500000});
  lunecho::RunKeyLoop();
  ASSERT_EQ(snap.shots.size(), 1u);
  // These are the same results as on the first screen, where the values came from the file: typing
  // and loading must lead to the same calculation.
  EXPECT_EQ(snap.shots[0].Text(7, 68, 75), "  76.9 k");
  EXPECT_EQ(snap.shots[0].Text(18, 69, 75), "  8.1 d");
  EXPECT_EQ(snap.shots[0].Text(19, 69, 75), "  6.1 d");
  EXPECT_EQ(snap.shots[0].Text(19, 24, 28), "  200");
  lunecho::EndCalculator();
  EXPECT_TRUE(Asked());
  // A save writes all five data sets, so the four untouched ones appear as lines of zeros.
  EXPECT_EQ(ReadStationFile(), kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);
}

TEST_F(Driver, SwitchingToAnEmptyDataSetZeroesErpAndSignalOnly) {
  // The file holds only one line; the data sets it does not reach stay empty, which makes data set
  // 2 the empty one.
  WriteStationFile(kExampleLine);
  lunecho::StartCalculator(ProgramPath(), Beside());
  pc::ScriptKeys(kRight + kCtrlEnd);
  lunecho::RunKeyLoop();
  // The four temperatures are still those of data set 1. Only the ERP and the two ratios change,
  // and the apogee ratio keeps its distance of 2.0 dB: 0.0 gives -2.0.
  EXPECT_EQ(Block(7, 19, 36, 80), R"(    Transmitter ERP            :   0.0 kW

    RX line loss temp.         :  20.7 K

  + RX system temp.            :  35.4 K

  = RX effective system Temp.  :  56.1 K

    RX system temp. @ cold sky :  86.1 K


    S/N ratio, perigee         :   0.0 dB
               apogee          :  -2.0 dB)");
  EXPECT_EQ(pc::RowText(5, 12, 23), " Data Set 2 ");
}

TEST_F(Driver, SwitchingToAnIncompleteDataSetKeepsEveryResult) {
  // Data set 2: 432 MHz but no bandwidth, so it is not valid and not calculated.
  WriteStationFile(kExampleLine + "  432  21.5  1000   0.5  21.5  0.30  0.50     0 30.00  200\r\n");
  lunecho::StartCalculator(ProgramPath(), Beside());
  // Taken before the loop runs, while the results of data set 1 are on the screen.
  const std::string before = Block(7, 19, 36, 80);
  pc::ScriptKeys(kRight + kCtrlEnd);
  lunecho::RunKeyLoop();
  EXPECT_EQ(Block(7, 19, 36, 80), before);
  // Without these two checks the comparison could pass on a blank area or when no switch took
  // place: 76.9 shows that results were there, and 432 that data set 2 is now displayed.
  EXPECT_EQ(pc::RowText(7, 68, 73), "  76.9");
  EXPECT_EQ(pc::RowText(7, 24, 28), "  432");
}

TEST_F(Driver, SaveQuestionDependsOnChangesOnly) {
  struct Case {
    const char* name;
    std::string keys;
    bool asked;
    bool saved;
  };
  // A letter typed on the frequency counts as a change although it is no digit, and in the last
  // case a plain Enter at the question saves just as "y" does.
  const Case cases[] = {
      {"navigation only", kDown + kRight + kLeft + kUp + kCtrlEnd, false, false},
      {"letter on the frequency", "a" + kCtrlEnd + "y", true, true},
      {"answered no", "5\r" + kCtrlEnd + "n", true, false},
      // Changes to data set 1, then Ctrl-End on the empty data set 2: still asked.
      {"shown data set empty", "432\r" + kRight + kCtrlEnd + "\r", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearDataSegment();
    // A 900 Hz tone left from an earlier case would make Asked answer true for a case without a
    // question.
    pc::ClearToneRecord();
    WriteStationFile(kExampleLine);
    Run(c.keys);
    EXPECT_EQ(Asked(), c.asked);
    // Any save shows up as a difference, whatever the values are, because the file starts with one
    // line and a save writes five.
    EXPECT_EQ(ReadStationFile() != kExampleLine, c.saved);
  }
}

// A termination from outside, due at a given machine time.
class TerminationAt : public pc::TimedDevice {
 public:
  explicit TerminationAt(pc::Micros at) : at_(at) {}
  // Once the request has been made the device reports that it is never due again, so it fires a
  // single time.
  pc::Micros NextDue() const override { return done_ ? pc::kNever : at_; }
  void RunDue(pc::Micros) override {
    done_ = true;
    // The same number is the exit code the test below expects of the process.
    pc::RequestTermination(143);
  }

 private:
  pc::Micros at_;
  bool done_ = false;
};

// Ended from outside: changes not yet answered for go to Station.Dat.save, the station file
// stays; without changes, or once the question is answered, nothing is written.
TEST_F(Driver, TerminationKeepsOnlyUnansweredChanges) {
  const struct {
    const char* name;
    std::string keys;  // typed before the termination comes
    bool kept;
  } cases[] = {
      {"changed", "432\r", true},
      {"navigation only", kDown + kRight, false},
      {"changed, question waiting", "432\r" + kCtrlEnd, true},
      {"changed, question answered no", "432\r" + kCtrlEnd + "n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearDataSegment();
    // A file kept by the previous case would otherwise be taken for one written by this case.
    fs::remove(dir_ / "Station.Dat.save");
    WriteStationFile(kExampleLine);
    const std::string kept = dir_.string() + "/Station.Dat.save";
    // The statement runs in a child process, so only its exit code, its standard error and its
    // files can be checked here. The request at 5000000 falls between the typed keys and the late
    // "7". If the loop has already ended by then, advancing the clock by 6000000 passes the due
    // time. Reaching _Exit(1) means that no termination happened, and it fails the test.
    EXPECT_EXIT(
        {
          pc::SetExitHandler(nullptr);
          lunecho::StartCalculator(ProgramPath(), Beside());
          pc::ScriptKeys(c.keys);
          TerminationAt termination(5000000);
          pc::AttachDevice(&termination);
          pc::ScriptKeys("7", 10000000);  // a key that comes too late
          lunecho::RunKeyLoop();
          lunecho::EndCalculator();
          pc::AdvanceVirtualClock(6000000);  // the request comes after the answer
          pc::HaltIfTerminationRequested();
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(143),
        c.kept ? "^lunecho: unsaved changes written to " + kept + "\n$" : std::string("^$"));
    EXPECT_EQ(ReadStationFile(), kExampleLine);
    EXPECT_EQ(fs::exists(kept), c.kept);
    if (c.kept) {
      std::ifstream in(kept, std::ios::binary);
      const std::string saved{std::istreambuf_iterator<char>(in), {}};
      // The kept file must hold the typed 432 and not the 144 that was loaded.
      EXPECT_EQ(saved.substr(0, 5), "  432");
    }
  }
}

TEST_F(Driver, SaveQuestionClearsTheHintRowsFromColumnTen) {
  lunecho::StartCalculator(ProgramPath(), Beside());
  lunecho::WriteAt(1, 23, std::string(80, 'x'));  // as a companion notice leaves it
  // The letter makes a change, without which Ctrl-End would end the loop with no question to look
  // at.
  pc::ScriptKeys("a" + kCtrlEnd);
  pc::ScriptKeys("n", 1000000);
  ScreenSnapshots snap({500000});
  lunecho::RunKeyLoop();
  lunecho::EndCalculator();
  ASSERT_EQ(snap.shots.size(), 1u);
  const auto& shot = snap.shots[0];
  EXPECT_EQ(shot.Text(22, 1, 80), std::string(80, ' '));  // the data-set hint is gone
  // Clearing starts at column 10, so nine of the 80 characters survive and 71 become blanks. The
  // hint on row 22 begins further right and vanishes completely.
  EXPECT_EQ(shot.Text(23, 1, 80), std::string(9, 'x') + std::string(71, ' '));
  for (int column = 10; column <= 80; ++column) {
    EXPECT_EQ(shot.At(column, 22).attribute, kYellowOnBlue) << column;
    EXPECT_EQ(shot.At(column, 23).attribute, kYellowOnBlue) << column;
  }
  EXPECT_EQ(shot.Text(25, 16, 63), " Do you want to save these data to disk?  [Y/N] ");
}

TEST_F(Driver, ChangesToAnotherDataSetAreSavedFromAnEmptyOne) {
  WriteStationFile(kExampleLine);
  // Edits data set 2, moves on to the empty data set 3 and leaves from there; the change must be
  // saved although the data set on the screen has none.
  Run(kRight + "50\r" + kRight + kCtrlEnd + "Y");
  EXPECT_EQ(ReadStationFile(),
            kExampleLine + "   50   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n" +
                kEmptyLine + kEmptyLine + kEmptyLine);
}

TEST_F(Driver, KeysTypedDuringStartUpAreDiscarded) {
  WriteStationFile(kExampleLine);
  pc::ScriptKeys("5\r");  // waiting before the station file is loaded
  lunecho::StartCalculator(ProgramPath(), Beside());
  EXPECT_FALSE(pc::KeyPressed());
  pc::ScriptKeys(kCtrlEnd);
  lunecho::RunKeyLoop();
  lunecho::EndCalculator();
  EXPECT_FALSE(lunecho::DriverState->DataChanged);
  // Had the waiting "5" and Enter reached the loop, the frequency would be 5 and the save question
  // would have come.
  EXPECT_DOUBLE_EQ(Set(1).FrequencyMHz, 144);
  EXPECT_FALSE(Asked());
}

TEST_F(Driver, WayOutGivesBackTheStartUpColoursAndCursor) {
  pc::ResetScreen(0x0A);
  pc::BiosSetCursorShape(0x20, 0);
  Run(kDown + kCtrlEnd);
  EXPECT_EQ(pc::TextAttr(), 0x0A);
  EXPECT_EQ(pc::CurrentCursorShape().startLine, 6);
  EXPECT_EQ(pc::CurrentCursorShape().endLine, 7);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(pc::RowText(row), std::string(80, ' ')) << row;
    EXPECT_TRUE(RowHasAttr(row, 1, 80, 0x0A)) << row;
  }
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
  // Moving between fields changes no data, so leaving must not create a station file.
  EXPECT_FALSE(fs::exists(StationFile()));
}

// An installed calculator (bin/ beside share/lunecho/) starts with the installed example and saves
// where the environment says: LUNECHO_DIR, else XDG_DATA_HOME, else the home directory.
TEST_F(Driver, InstalledCalculatorSavesWhereTheEnvironmentSays) {
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "share" / "lunecho");
  const std::string example = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  std::ofstream(dir_ / "share" / "lunecho" / "Station.Dat", std::ios::binary) << example;
  // Only bin and share exist at this point. The directories named by the three cases are not
  // created by the test, so a successful save shows that they were made on the way.
  const std::string home = (dir_ / "home").string();
  const struct {
    const char* name;
    const char* lunechoDir;  // nullptr: unset
    const char* xdgDataHome;
    fs::path expected;
  } cases[] = {
      {"LUNECHO_DIR", "named", "xdg", dir_ / "named" / "Station.Dat"},
      {"XDG_DATA_HOME", nullptr, "xdg", dir_ / "xdg" / "lunecho" / "Station.Dat"},
      {"home", nullptr, nullptr, dir_ / "home" / ".local/share/lunecho/Station.Dat"},
  };
  const char* saved[] = {"LUNECHO_DIR", "XDG_DATA_HOME", "HOME"};
  // The values are copied because a later setenv may invalidate the pointer from getenv, and the
  // flag tells an unset variable from an empty one when they are restored.
  std::string before[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(saved[i]);
    had[i] = value != nullptr;
    before[i] = had[i] ? value : "";
  }
  // The cases also check precedence: the first sets all three variables and the second sets
  // XDG_DATA_HOME as well as HOME, so the wrong order would save in another place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = [&](const char* variable, const char* value) {
      if (value == nullptr)
        unsetenv(variable);
      else
        setenv(variable, (dir_ / value).c_str(), 1);
    };
    set("LUNECHO_DIR", c.lunechoDir);
    set("XDG_DATA_HOME", c.xdgDataHome);
    setenv("HOME", home.c_str(), 1);
    pc::ClearDataSegment();
    // The place as the entry file chooses it for the host.
    const pc::DataPlace place = pc::ChooseDataPlace(pc::DataPlaceSettingsFromEnvironment(
        (dir_ / "bin").string() + "/", lunecho::StationFileName, "lunecho", "LUNECHO_DIR"));
    lunecho::StartCalculator((dir_ / "bin" / "lunecho").string(), {place.dir, place.example});
    // Each case saves in a place of its own, so start-up finds no saved stations there and falls
    // back on the example's 144 every time.
    EXPECT_EQ(Set(1).FrequencyMHz, 144);  // the example
    pc::ScriptKeys("1296\r" + kCtrlEnd + "Y");
    lunecho::RunKeyLoop();
    lunecho::EndCalculator();
    std::ifstream in(c.expected, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The frequency is five characters wide, so 1296 has one leading blank.
    EXPECT_EQ(text.substr(0, 5), " 1296");
  }
  // The environment belongs to the whole test process, so later tests must find it as it was.
  for (int i = 0; i < 3; ++i) {
    if (had[i])
      setenv(saved[i], before[i].c_str(), 1);
    else
      unsetenv(saved[i]);
  }
  // The installed example is only read: the three saves must leave it unchanged and put nothing
  // beside the program.
  std::ifstream in(dir_ / "share" / "lunecho" / "Station.Dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            example);
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "Station.Dat"));
}

}  // namespace
}  // namespace calctest
