// Shared set-up for the calculator's screen-level tests: a headless screen model, scripted keys,
// the virtual clock, and a way to look at the screen while the program is inside a wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/lunecho/driver.h"
#include "calc/linkbudget.h"
#include "calc/station.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "ui/fields.h"
#include "ui/mainscreen.h"
#include "ui/screenkit.h"

namespace calctest {

using namespace std::string_literals;

// Extended keys as the BIOS delivers them: 0, then the scan code.
inline const std::string kUp = "\0H"s;
inline const std::string kDown = "\0P"s;
inline const std::string kLeft = "\0K"s;
inline const std::string kRight = "\0M"s;
inline const std::string kCtrlEnd = "\0u"s;
inline const std::string kEnter = "\r";
inline const std::string kCtrlU = "\x15";

// Attributes of the calculator's scheme (background << 4 | foreground).
inline constexpr std::uint8_t kYellowOnBlue = 0x1E;
inline constexpr std::uint8_t kCyanOnBlue = 0x1B;
inline constexpr std::uint8_t kGreyOnBlue = 0x17;
inline constexpr std::uint8_t kWhiteOnBlue = 0x1F;
inline constexpr std::uint8_t kWhiteOnRed = 0x4F;

// Rows first..last, columns from..to, each with its trailing blanks cut, one line per row.
inline std::string Block(int firstRow, int lastRow, int fromColumn, int toColumn) {
  std::string block;
  for (int row = firstRow; row <= lastRow; ++row) {
    std::string line = pc::RowText(row, fromColumn, toColumn);
    line.erase(line.find_last_not_of(' ') + 1);
    block += line;
    if (row < lastRow)
      block += '\n';
  }
  return block;
}

inline std::uint8_t AttrAt(int column, int row) {
  return pc::CellAt(column, row).attribute;
}

// True when every cell of row from..to has the attribute.
inline ::testing::AssertionResult RowHasAttr(int row, int from, int to, std::uint8_t attribute) {
  for (int column = from; column <= to; ++column) {
    if (AttrAt(column, row) != attribute) {
      char text[96];
      std::snprintf(text, sizeof text, "column %d row %d has attribute %02X, expected %02X", column,
                    row, AttrAt(column, row), attribute);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Takes a copy of the screen at given machine times, while the program waits or delays.
class ScreenSnapshots : public pc::TimedDevice {
 public:
  struct Shot {
    std::vector<pc::ScreenCell> cells;  // row by row
    int cursorColumn;
    int cursorRow;
    const pc::ScreenCell& At(int column, int row) const {
      return cells[static_cast<std::size_t>((row - 1) * pc::kScreenColumns + column - 1)];
    }
    // The character codes of columns from..to of a row.
    std::string Text(int row, int from, int to) const {
      std::string text;
      for (int column = from; column <= to; ++column) {
        text += static_cast<char>(At(column, row).character);
      }
      return text;
    }
  };
  explicit ScreenSnapshots(std::vector<pc::Micros> times) : times_(std::move(times)) {
    pc::AttachDevice(this);
  }
  ~ScreenSnapshots() override { pc::DetachDevice(this); }
  ScreenSnapshots(const ScreenSnapshots&) = delete;
  ScreenSnapshots& operator=(const ScreenSnapshots&) = delete;
  pc::Micros NextDue() const override {
    return shots.size() < times_.size() ? times_[shots.size()] : pc::kNever;
  }
  void RunDue(pc::Micros now) override {
    while (shots.size() < times_.size() && times_[shots.size()] <= now) {
      Shot shot{{}, pc::WhereX(), pc::WhereY()};
      for (int row = 1; row <= pc::kScreenRows; ++row) {
        for (int column = 1; column <= pc::kScreenColumns; ++column) {
          shot.cells.push_back(pc::CellAt(column, row));
        }
      }
      shots.push_back(std::move(shot));
    }
  }
  std::vector<Shot> shots;

 private:
  std::vector<pc::Micros> times_;
};

[[noreturn]] inline void UnexpectedHalt() {
  std::fputs("the program ended itself (keys ran out?)\n", stderr);
  std::_Exit(99);
}

// A fresh machine for every test: zeroed data, blank screen, the scheme and labels in place, the
// link budget before its first calculation, the driver's start-up values.
class CalcScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::UseScriptedKeyboard();
    pc::ResetScreen(0x07);
    pc::ClearDataSegment();
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    pc::ClearToneRecord();
    pc::SetExitHandler(&UnexpectedHalt);
    lunecho::SetColorScheme();
    lunecho::InitFieldLabels();
    lunecho::InitLinkBudget();
    lunecho::DriverState->CurrentDataSet = 1;
    lunecho::DriverState->CurrentField = 1;
    lunecho::DriverState->LastKey = lunecho::KeyBlank;
    lunecho::DriverState->ValueColumn = 24;
    *lunecho::PreviousRow = 7;
    pc::SetTextBackground(lunecho::NormalBackground);
    lunecho::SetNormalColors();
  }
  void TearDown() override { pc::SetExitHandler(nullptr); }

  static lunecho::DataSet& Set(int number) { return (*lunecho::DataSets)[number]; }

  // The example station of 144 MHz.
  static lunecho::DataSet ExampleStation() {
    return lunecho::DataSet{144, 21.5, 1000, 0.5, 21.5, 0.3, 0.5, 50, 30, 200};
  }
};

}  // namespace calctest
