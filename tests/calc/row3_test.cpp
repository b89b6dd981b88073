// A terminal of 24 rows shows the calculator without its row 3, so nothing the calculator draws
// may land there: not the screens, the editors, the error flash, the companion notice or the save
// question.
#include <filesystem>
#include <string>

#include "platform/devices/hostlink.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/calc_screen_support.h"

namespace calctest {
namespace {

// What the model reports about row 3 while the calculator runs.
int row3Writes = 0;
int scrolls = 0;
void CellsWritten(int row, int, int) {
  if (row == 3)
    ++row3Writes;
}
void BeforeScroll() {
  ++scrolls;
}

class RowThree : public CalcScreenTest {
 protected:
  void SetUp() override {
    CalcScreenTest::SetUp();
    ASSERT_FALSE(tmp_.path().empty());
    testsupport::WriteFileBytes(tmp_ / "Station.Dat",
                                testsupport::ReadFileBytes(PROJECT_SOURCE_DIR "/data/Station.Dat"));
    row3Writes = 0;
    scrolls = 0;
    pc::SetScreenObserver({BeforeScroll, CellsWritten});
  }
  void TearDown() override {
    pc::SetScreenObserver({});
    CalcScreenTest::TearDown();
  }
  testsupport::TempDir tmp_{PROJECT_BINARY_DIR, "row3-test"};
};

TEST_F(RowThree, NothingTheCalculatorDrawsLandsOnRowThree) {
  // Every field typed into, each editor refusing a value (the error flash), every data set
  // (some emptied), the wrap-arounds, the companion notice (there is no companion here) and
  // the save question, answered each way.
  std::string everyField;
  for (const char* value : {"432", "23", "1000", "0.6", "23", "0.2", "0.35", "50", "40", "250"})
    everyField += std::string(value) + kEnter;
  std::string refused;
  for (const char* value : {"1", "500", "-1", "200", "500", "50", "50", "1", "1e9", "2"})
    refused += std::string(value) + kEnter;
  refused += "300" + kEnter;  // the sky temperature is asked again until it is valid
  // Back on field 1 before the frequency 0 is refused.
  const std::string tour = kUp + kUp + kDown + kDown + kLeft + kLeft + kRight + kRight + kRight +
                           kRight + kRight + kRight + "0" + kEnter + kRight;
  const struct {
    const char* name;
    std::string keys;
    std::size_t shots;  // at least: the run takes its time where notices and flashes wait
  } cases[] = {
      {"edits saved", everyField + refused + tour + kCtrlU + kCtrlEnd + "Y", 20},
      {"edits not saved", "x" + kDown + "abc" + kEnter + kCtrlU + kCtrlU + kCtrlEnd + "n", 20},
      {"nothing changed", tour.substr(0, 8) + kCtrlEnd, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearDataSegment();
    lunecho::StartCalculator((tmp_ / "lunecho").string(), {tmp_.path().string() + "/", ""});
    pc::ScriptKeys(c.keys);
    // The screen looked at between the keys too, in case row 3 is written and cleared again.
    std::vector<pc::Micros> times;
    for (pc::Micros t = 0; t < 60'000'000; t += 250'000)
      times.push_back(pc::Now() + t);
    ScreenSnapshots snap(times);
    lunecho::RunKeyLoop();
    lunecho::EndCalculator();
    EXPECT_EQ(row3Writes, 0);
    EXPECT_EQ(scrolls, 0);
    for (const ScreenSnapshots::Shot& shot : snap.shots)
      ASSERT_EQ(shot.Text(3, 1, 80), std::string(80, ' '));
    EXPECT_GE(snap.shots.size(), c.shots);
  }
}

}  // namespace
}  // namespace calctest
