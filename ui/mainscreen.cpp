/*
 * Draws the calculator's screen at fixed positions: frame, inputs on the left, results on the
 * right, hints below. The input panel reads the current data set through the same field numbering
 * as the editors, and the results panel recalculates the shared budget record before showing it.
 * InitFieldLabels has to run before labels are drawn, and the frame has to come before the
 * data-set panel, whose heading lies on the frame line. The public drawing routines end in normal
 * colours, except ShowLabelledValue, which leaves the value colour set.
 */
#include "ui/mainscreen.h"

#include <cstring>
#include <string>

#include "calc/driverstate.h"
#include "calc/linkbudget.h"
#include "platform/devices/screen.h"
#include "platform/machine/numtext.h"
#include "ui/screenkit.h"

namespace lunecho {

pc::DataVar<FieldLabelTable> FieldLabels;

namespace {

// Code-page-437 characters of the frame and the hints.
constexpr char kArrowUp = '\x18';
constexpr char kArrowDown = '\x19';
constexpr char kArrowRight = '\x1A';
constexpr char kArrowLeft = '\x1B';
constexpr char kDoubleVertical = '\xBA';
constexpr char kSingleHorizontal = '\xC4';
constexpr char kDoubleTeeUp = '\xCA';
constexpr char kDoubleTeeDown = '\xCB';
constexpr char kDoubleHorizontal = '\xCD';

// The divider follows directly on the 34 columns of the data-set panel; the results start to its
// right.
constexpr int kFrameColumn = 35;
constexpr int kFrameWidth = 75;

// How each input is shown in the data-set panel.
struct PanelLine {
  // Must agree with the decimals in the field table of ui/fields.cpp, or a value would change its
  // look between an edit and the next redraw of the panel.
  int decimals;
  // Begins with the blank that separates it from the number.
  std::string_view unit;
};
constexpr PanelLine kPanelLines[FieldCount] = {
    {0, " MHz"}, {1, " dBi"}, {0, " W"},  {1, " dB"}, {1, " dBi"},
    {2, " dB"},  {2, " dB"},  {0, " Hz"}, {0, " K"},  {0, " K"},
};

// Fields are numbered from 1 and the member table from 0. The sky temperature is the one integer
// input; converting it to Real lets all ten go through the same formatting.
Real FieldValue(const DataSet& set, int field) {
  return field <= RealFieldCount ? set.*RealFields[field - 1] : set.SkyTempK;
}

}  // namespace

void InitFieldLabels() {
  static constexpr const char* kLabels[FieldCount] = {
      "Frequency            : ", "TX antenna gain      : ", "TX output power      : ",
      "TX line loss         : ", "RX antenna gain      : ", "RX line loss         : ",
      "RX noise figure      : ", "RX bandwidth         : ", "RX array temp        : ",
      "Sky temperature      : ",
  };
  for (int i = 0; i < FieldCount; ++i) {
    // The copy below is limited to 30 of the 31 bytes, so this zero fill guarantees the
    // terminating NUL.
    std::memset(FieldLabels->Text[i], 0, sizeof FieldLabels->Text[i]);
    std::strncpy(FieldLabels->Text[i], kLabels[i], sizeof FieldLabels->Text[i] - 1);
  }
}

// Returns a view into FieldLabels, not a copy. A number outside 1 to 10, such as the 0 for a row
// without a field, gives an empty label, so writing it changes nothing on the screen.
std::string_view FieldLabel(int field) {
  if (field < 1 || field > FieldCount)
    return {};
  const char* text = FieldLabels->Text[field - 1];
  return {text, strnlen(text, sizeof FieldLabels->Text[0])};
}

// Sets just the text colour until its last step, so the background in force on entry shows behind
// the title and frame.
void DrawTitleAndFrame() {
  pc::SetTextColor(14);
  WriteAt(27, 1, "Bluefern Software");
  WriteAt(24, 2, "Lunecho : EME Link Calculator");

  pc::SetTextColor(15);
  // Both lines are drawn unbroken first; the tees in column 35 and the heading from column 48 then
  // overwrite parts of them, so this order matters.
  const std::string line(kFrameWidth, kDoubleHorizontal);
  WriteAt(1, 5, line);
  WriteAt(kFrameColumn, 5, std::string(1, kDoubleTeeDown));
  for (int row = 6; row <= 20; ++row)
    WriteAt(kFrameColumn, row, std::string(1, kDoubleVertical));
  WriteAt(1, 21, line);
  WriteAt(kFrameColumn, 21, std::string(1, kDoubleTeeUp));

  pc::SetTextColor(14);
  WriteAt(48, 5, " Calculated values ");
  SetNormalColors();
}

// The value follows wherever the label ends, so labels carry their own trailing blank and their
// length decides the value's column. A number wider than width pushes the unit right; a unit is
// cut at 10 characters.
void ShowLabelledValue(int column, int row, std::string_view label, Real value, int width,
                       int decimals, std::string_view unit) {
  SetLabelColor();
  WriteAt(column, row, label);
  SetValueColor();
  pc::WriteText(pc::FormatFixed(value, width, decimals));
  pc::WriteText(unit.substr(0, 10));
}

void ShowDataSetPanel() {
  std::string hint = "    Press ";
  hint += kArrowLeft;
  hint += kSingleHorizontal;
  hint += ' ';
  hint += kSingleHorizontal;
  hint += kArrowRight;
  hint += " to change data sets   ";
  WriteHighlighted(22, 22, hint);

  const int number = DriverState->CurrentDataSet;
  pc::SetTextColor(14);
  // Two columns before the heading's first blank-padded character belong to the frame, which is
  // not redrawn here. The heading is 12 columns wide for a one-digit number.
  pc::GotoXY(12, 5);
  pc::WriteText(" Data Set " + pc::FormatInteger(number, 0) + " ");

  const DataSet& set = (*DataSets)[number];
  for (int field = 1; field <= FieldCount; ++field) {
    const PanelLine& line = kPanelLines[field - 1];
    ShowLabelledValue(1, FieldRow(field), FieldLabel(field), FieldValue(set, field), 5,
                      line.decimals, line.unit);
  }
  SetNormalColors();
}

void ShowResultsPanel() {
  // For a data set that is not valid the budget record is left alone, and the panel shows the
  // figures it already holds.
  const int number = DriverState->CurrentDataSet;
  if (IsDataSetValid(number))
    ComputeLinkBudget(number);
  const LinkBudgetRecord& budget = *LinkBudget;

  SetLabelColor();
  WriteAt(40, 7, "Transmitter ERP            :");
  SetValueColor();
  // The value is six columns wide here and the label has no trailing blank, so it still ends in
  // column 73 like the five-column values below.
  if (budget.ErpKw >= 1000) {
    pc::WriteText(pc::FormatFixed(budget.ErpKw / 1000, 6, 1) + " MW  ");
  } else {
    pc::WriteText(pc::FormatFixed(budget.ErpKw, 6, 1) + " kW  ");
  }

  struct ResultLine {
    int column;
    int row;
    std::string_view label;
    Real value;
    std::string_view unit;
  };
  // The two blanks after each unit wipe what a longer number left behind: 10056.1 pushes " K" two
  // columns right, and a following 56.1 clears them. Apogee has no figure of its own in the
  // record; it is perigee less a fixed offset.
  const ResultLine lines[] = {
      {40, 9, "RX line loss temp.         : ", budget.LineLossTempK, " K  "},
      {38, 11, "+ RX system temp.            : ", budget.ReceiverTempK, " K  "},
      {38, 13, "= RX effective system Temp.  : ", budget.EffectiveTempK, " K  "},
      {40, 15, "RX system temp. @ cold sky : ", budget.ColdSkyTempK, " K  "},
      {40, 18, "S/N ratio, perigee         : ", budget.SnPerigeeDb, " dB  "},
      {51, 19, "apogee          : ", budget.SnPerigeeDb - ApogeeOffsetDb, " dB  "},
  };
  for (const ResultLine& line : lines) {
    ShowLabelledValue(line.column, line.row, line.label, line.value, 5, 1, line.unit);
  }
  SetNormalColors();
}

void DrawFooter() {
  SetNormalColors();
  WriteAt(28, 25, CopyrightNotice);
  // Leaves two gaps of three blanks, whose middle columns, 35 and 40, take the arrows below. The
  // arrows must come after this write, which would otherwise erase them.
  WriteHighlighted(27, 24, "  Press   or   to select  ");
  pc::SetTextColor(14);
  pc::SetTextBackground(NormalBackground);
  WriteAt(35, 24, std::string(1, kArrowUp));
  WriteAt(40, 24, std::string(1, kArrowDown));
  SetNormalColors();
}

}  // namespace lunecho
