// The main screen: title, frame, the data-set and results panels and the footer, as characters
// and attributes at their positions.
#include "tests/ui/calc_screen_support.h"

namespace calctest {
namespace {

using MainScreen = CalcScreenTest;

// Takes a string rather than a char because a box character such as "═" is several bytes in UTF-8.
// A count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// Runs the drawing routine once and reads back text and attributes separately, since the right
// characters in the wrong colour would otherwise pass.
TEST_F(MainScreen, TitleAndFrame) {
  lunecho::DrawTitleAndFrame();
  EXPECT_EQ(pc::RowText(1, 27, 43), "Bluefern Software");
  EXPECT_EQ(pc::RowText(2, 24, 52), "Lunecho : EME Link Calculator");
  EXPECT_TRUE(RowHasAttr(1, 27, 43, kYellowOnBlue));
  // The pieces add up to the whole row: 34 + 1 + 12 + 19 + 9 columns of frame, then 5 blanks, make
  // 80. The heading therefore covers columns 48 to 66, the range checked for yellow below.
  EXPECT_EQ(pc::RowText(5), Repeat("═", 34) + "╦" + Repeat("═", 12) + " Calculated values " +
                                Repeat("═", 9) + "     ");
  EXPECT_EQ(pc::RowText(21), Repeat("═", 34) + "╩" + Repeat("═", 40) + "     ");
  // Rows 6 to 20 are those between the two tees on rows 5 and 21, so the divider must have no gap.
  for (int row = 6; row <= 20; ++row) {
    EXPECT_EQ(pc::RowText(row, 35, 35), "║") << row;
    EXPECT_EQ(AttrAt(35, row), kWhiteOnBlue) << row;
  }
  EXPECT_TRUE(RowHasAttr(5, 1, 47, kWhiteOnBlue));
  EXPECT_TRUE(RowHasAttr(5, 48, 66, kYellowOnBlue));
  EXPECT_TRUE(RowHasAttr(5, 67, 75, kWhiteOnBlue));
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

// The frame has to be drawn first, because the panel writes its heading over the line on row 5.
TEST_F(MainScreen, DataSetHeadingLiesOnTheFrameLine) {
  lunecho::DrawTitleAndFrame();
  lunecho::DriverState->CurrentDataSet = 3;
  lunecho::ShowDataSetPanel();
  // " Data Set 3 " is 12 characters from column 12, so it ends in column 23. Columns 10, 11, 24
  // and 25 must still show the frame, in the frame's white.
  EXPECT_EQ(pc::RowText(5, 10, 25), "══ Data Set 3 ══");
  EXPECT_TRUE(RowHasAttr(5, 12, 23, kYellowOnBlue));
  EXPECT_EQ(AttrAt(11, 5), kWhiteOnBlue);
  EXPECT_EQ(AttrAt(24, 5), kWhiteOnBlue);
  // The hint is 38 characters long, from column 22 to 59, with its padding blanks highlighted too.
  EXPECT_EQ(pc::RowText(22, 22, 59), "    Press ←─ ─→ to change data sets   ");
  EXPECT_TRUE(RowHasAttr(22, 22, 59, kWhiteOnRed));
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

TEST_F(MainScreen, DataSetPanelShowsTheTenInputsWithUnits) {
  Set(2) = ExampleStation();
  Set(2).RxArrayTempK = 30.25;  // kept with two decimals in the file, shown with none
  lunecho::DriverState->CurrentDataSet = 2;
  lunecho::ShowDataSetPanel();
  EXPECT_EQ(Block(7, 19, 1, 34), R"(Frequency            :   144 MHz

TX antenna gain      :  21.5 dBi
TX output power      :  1000 W
TX line loss         :   0.5 dB

RX antenna gain      :  21.5 dBi
RX line loss         :  0.30 dB
RX noise figure      :  0.50 dB
RX bandwidth         :    50 Hz
RX array temp        :    30 K

Sky temperature      :   200 K)");
  for (int field = 1; field <= lunecho::FieldCount; ++field) {
    const int row = lunecho::FieldRow(field);
    // Labels are 23 characters, so values start in column 24. Checking up to column 30 covers the
    // five-column value and the first two characters of the unit, which is all there is of " W"
    // and " K".
    EXPECT_TRUE(RowHasAttr(row, 1, 23, kCyanOnBlue)) << "field " << field;
    EXPECT_TRUE(RowHasAttr(row, 24, 30, kGreyOnBlue)) << "field " << field;
  }
}

// The width of 5 is a minimum. Six digits fill columns 24 to 29, and " MHz" then ends in column 33
// instead of 32.
TEST_F(MainScreen, SixDigitFrequencyPushesItsUnitRight) {
  Set(1).FrequencyMHz = 100000;
  lunecho::ShowDataSetPanel();
  EXPECT_EQ(pc::RowText(7, 24, 33), "100000 MHz");
}

TEST_F(MainScreen, ResultsBeforeAnyCalculation) {
  lunecho::ShowResultsPanel();  // data set 1 is empty, so nothing is calculated
  // These are the figures the budget record holds before a calculation. The apogee line is derived
  // while drawing, so a perigee of 0.0 already gives -2.0.
  EXPECT_EQ(Block(7, 19, 36, 80), R"(    Transmitter ERP            :   0.0 kW

    RX line loss temp.         :   0.0 K

  + RX system temp.            :   0.0 K

  = RX effective system Temp.  :   0.0 K

    RX system temp. @ cold sky : 150.0 K


    S/N ratio, perigee         :   0.0 dB
               apogee          :  -2.0 dB)");
}

// Puts known figures straight into the budget record; they survive the call because the current
// data set is not valid and nothing is recalculated. 76.94 shows as 76.9, and 8.14 less 2 shows as
// 6.1.
TEST_F(MainScreen, ResultLinesEndInColumn73InTheirColours) {
  *lunecho::LinkBudget = {76.94, 20.7, 35.4, 56.1, 86.1, 8.14};
  lunecho::ShowResultsPanel();
  EXPECT_EQ(Block(7, 19, 36, 80), R"(    Transmitter ERP            :  76.9 kW

    RX line loss temp.         :  20.7 K

  + RX system temp.            :  35.4 K

  = RX effective system Temp.  :  56.1 K

    RX system temp. @ cold sky :  86.1 K


    S/N ratio, perigee         :   8.1 dB
               apogee          :   6.1 dB)");
  struct Line {
    int labelColumn;
    int row;
  };
  // Label start and row of each result line. The starts differ because of the leading "+" and "="
  // and the short "apogee" label, yet the values must line up.
  for (const Line& line : {Line{40, 7}, Line{40, 9}, Line{38, 11}, Line{38, 13}, Line{40, 15},
                           Line{40, 18}, Line{51, 19}}) {
    // Column 68 is left out on purpose: it belongs to the six-column value on the ERP line but to
    // the label's trailing blank on the others.
    EXPECT_TRUE(RowHasAttr(line.row, line.labelColumn, 67, kCyanOnBlue)) << line.row;
    EXPECT_TRUE(RowHasAttr(line.row, 69, 73, kGreyOnBlue)) << line.row;
    // A character in column 73 followed by a blank in 74 proves that the number ends exactly
    // there.
    EXPECT_NE(pc::RowText(line.row, 73, 73), " ") << line.row;
    EXPECT_EQ(pc::RowText(line.row, 74, 74), " ") << line.row;
  }
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

TEST_F(MainScreen, ErpSwitchesToMegawattsFromOneThousandKilowatts) {
  struct Case {
    double erpKw;
    const char* shown;  // columns 68 to 78
  };
  // The cases lie on both sides of the limit: 999.9 stays in kW, 1000 becomes 1.0 MW, and 1234.5
  // is divided by 1000 and rounded to 1.2. Every text fills the same 11 columns, so one overwrites
  // the other completely.
  const Case cases[] = {
      {0, "   0.0 kW  "},      {999.9, " 999.9 kW  "}, {1000, "   1.0 MW  "},
      {1234.5, "   1.2 MW  "}, {25000, "  25.0 MW  "},
  };
  for (const Case& c : cases) {
    lunecho::LinkBudget->ErpKw = c.erpKw;
    lunecho::ShowResultsPanel();
    EXPECT_EQ(pc::RowText(7, 68, 78), c.shown) << c.erpKw;
  }
}

TEST_F(MainScreen, ApogeeIsAlwaysTwoDecibelsBelowPerigee) {
  struct Case {
    double perigeeDb;
    const char* apogee;  // columns 69 to 73
  };
  // Zero, a positive and a negative ratio: 8.14 gives 6.14, shown as 6.1, and -3.5 gives -5.5.
  for (const Case& c : {Case{0, " -2.0"}, Case{8.14, "  6.1"}, Case{-3.5, " -5.5"}}) {
    lunecho::LinkBudget->SnPerigeeDb = c.perigeeDb;
    lunecho::ShowResultsPanel();
    EXPECT_EQ(pc::RowText(19, 69, 73), c.apogee) << c.perigeeDb;
  }
}

TEST_F(MainScreen, FooterFillsTheHintGapsWithArrowsInNormalColours) {
  // Starts from a different text colour, so the yellow notice below shows that DrawFooter sets its
  // own colours.
  lunecho::SetLabelColor();
  lunecho::DrawFooter();
  EXPECT_EQ(pc::RowText(24, 27, 52), "  Press ↑ or ↓ to select  ");
  EXPECT_TRUE(RowHasAttr(24, 27, 34, kWhiteOnRed));
  // The arrows replace the middle blank of each three-blank gap, in columns 35 and 40. The blanks
  // beside them stay red.
  EXPECT_EQ(AttrAt(35, 24), kYellowOnBlue);
  EXPECT_TRUE(RowHasAttr(24, 36, 39, kWhiteOnRed));
  EXPECT_EQ(AttrAt(40, 24), kYellowOnBlue);
  EXPECT_TRUE(RowHasAttr(24, 41, 52, kWhiteOnRed));
  // The 26-character notice starting in column 28 ends in column 53.
  const int end = 28 + static_cast<int>(lunecho::CopyrightNotice.size()) - 1;
  EXPECT_LE(end, 55);  // covered by the "Press <Ctrl-End>" line from the first key on
  EXPECT_EQ(pc::RowText(25, 28, end), lunecho::CopyrightNotice);
  EXPECT_TRUE(RowHasAttr(25, 28, end, kYellowOnBlue));
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

}  // namespace
}  // namespace calctest
