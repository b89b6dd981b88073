/*
 * Lets the user pick an input field, type a new value and answer the save question. SelectField
 * marks the field's label, waits for one key and either returns with a navigation key in
 * DriverState->LastKey or passes the key to the editor that kFieldTable names for the row. The
 * editors read the rest of the line, test it against the table's limits and write accepted values
 * straight into the current data set. PreviousRow carries the last marked row from one call to the
 * next, so it must be set before the first selection.
 */
#include "ui/fields.h"

#include <string>

#include "calc/driverstate.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/numtext.h"
#include "platform/machine/runtime.h"
#include "ui/mainscreen.h"
#include "ui/screenkit.h"

namespace lunecho {

pc::DataVar<std::int16_t> PreviousRow;

namespace {

enum class FieldEditor { RealEditor, IntegerEditor };

// How one field is edited: its editor, its decimals on redrawing and its limits. The integer
// editor's limits are cast to 16 bits, so they have to fit that range.
struct FieldEntry {
  FieldEditor editor;
  int decimals;
  Real minimum;  // inclusive
  Real maximum;  // inclusive
};

// A minimum, not a limit: 100000 in the frequency field takes six columns.
constexpr int FieldWidth = 5;

// Fields 1 to 10 in the order of the data set, each on its FieldRow.
constexpr FieldEntry kFieldTable[FieldCount] = {
    {FieldEditor::RealEditor, 0, 50, 100000},
    {FieldEditor::RealEditor, 1, 0, 100},
    {FieldEditor::RealEditor, 0, 0, TxPowerMaximumW},
    {FieldEditor::RealEditor, 1, 0, 25},
    {FieldEditor::RealEditor, 1, 0, 100},
    {FieldEditor::RealEditor, 2, 0, 25},
    {FieldEditor::RealEditor, 2, 0, 10},
    {FieldEditor::RealEditor, 0, 0, 10000},
    {FieldEditor::RealEditor, 0, 0, 10000},
    {FieldEditor::IntegerEditor, 0, 3, 10000},
};

constexpr std::uint32_t kErrorShowMs = 750;

// Finds the field by trying FieldRow for each one, so the layout is defined in one place. Rows
// without a field give 0.
int FieldOnRow(int row) {
  for (int field = 1; field <= FieldCount; ++field) {
    if (FieldRow(field) == row)
      return field;
  }
  return 0;
}

// Waits for a key; an extended key's leading 0 is dropped. With no keyboard left (the terminal
// is gone) the program ends as after a hang-up: unsaved changes are kept.
std::uint8_t ReadKeyCode() {
  if (!pc::WaitForKey())
    pc::HangUp();
  std::uint8_t key = pc::ReadKey();
  if (key == 0) {
    if (!pc::WaitForKey())
      pc::HangUp();
    key = pc::ReadKey();
  }
  return key;
}

// The parser writes to value before the range is tested, so value may hold an out-of-range number
// when this returns false. Use it only after true.
bool ConvertInt16InRange(const std::string& text, std::int16_t minimum, std::int16_t maximum,
                         std::int16_t& value) {
  return pc::ParseInt16(text, value) && value >= minimum && value <= maximum;
}

}  // namespace

bool IsNavigationKey(std::uint8_t key) {
  switch (key) {
    case KeyEnter:
    case KeyCtrlU:
    case KeyUp:
    case KeyLeft:
    case KeyRight:
    case KeyDown:
    case KeyCtrlEnd:
      return true;
    default:
      return false;
  }
}

bool IsEditStartKey(std::uint8_t key) {
  return key == '-' || (key >= '0' && key <= '9');
}

void SelectField(int valueColumn, int row) {
  // Marking the new label leaves normal colours behind, so the old label below is redrawn on the
  // normal background; SetLabelColor changes just the text colour.
  WriteHighlighted(1, row, FieldLabel(FieldOnRow(row)));
  SetLabelColor();
  // Without this test, selecting the same row again would overwrite the highlight just drawn.
  if (row != *PreviousRow)
    WriteAt(1, *PreviousRow, FieldLabel(FieldOnRow(*PreviousRow)));
  pc::GotoXY(valueColumn, row);
  *PreviousRow = static_cast<std::int16_t>(row);

  // Stored before anything is decided, because the driver reads the navigation key from here after
  // the return.
  DriverState->LastKey = ReadKeyCode();
  const std::uint8_t key = DriverState->LastKey;
  if (IsNavigationKey(key))
    return;

  // Set for every key that is not a navigation key, before the editor runs, so it does not tell
  // whether a value really differs.
  DriverState->DataChanged = true;
  const int field = FieldOnRow(row);
  if (field == 0)
    return;  // not a field's row: nothing to edit
  const FieldEntry& entry = kFieldTable[field - 1];
  DataSet& set = (*DataSets)[DriverState->CurrentDataSet];
  if (entry.editor == FieldEditor::RealEditor) {
    EditRealField(valueColumn, row, FieldWidth, entry.decimals, set.*RealFields[field - 1],
                  entry.minimum, entry.maximum, key);
  } else {
    EditIntegerField(valueColumn, row, FieldWidth, set.SkyTempK,
                     static_cast<std::int16_t>(entry.minimum),
                     static_cast<std::int16_t>(entry.maximum), key);
  }
  // Moves on after an edit, also when the entry was refused. Field 10 becomes 11 here; wrapping is
  // left to the caller.
  ++DriverState->CurrentField;
}

// The first key has already been read by the caller, so it is echoed and put before the rest of
// the line: "2" and then "1.5" give 21.5. A key that cannot start a number just redraws the stored
// value.
void EditRealField(int column, int row, int width, int decimals, Real& field, Real minimum,
                   Real maximum, std::uint8_t firstKey) {
  const Real old = field;
  pc::GotoXY(column, row);
  if (IsEditStartKey(firstKey)) {
    const std::string first(1, static_cast<char>(firstKey));
    pc::WriteText(first);
    const std::string text = first + pc::ReadLine(80);
    // Parsed into a local, so the field keeps its old value until the number has passed both
    // limits, which are themselves allowed.
    Real value = 0;
    if (pc::ParseReal(text, value) && value >= minimum && value <= maximum) {
      field = value;
    } else {
      FlashFieldError(column, row);
      field = old;
    }
  }
  SetNormalColors();
  pc::GotoXY(column, row);
  pc::WriteText(pc::FormatFixed(field, width, decimals));
}

void EditIntegerField(int column, int row, int width, std::int16_t& field, std::int16_t minimum,
                      std::int16_t maximum, std::uint8_t firstKey) {
  const std::int16_t old = field;
  WriteAt(column, row, std::string(1, static_cast<char>(firstKey)));
  // The first key is taken without a check, so a letter makes the conversion fail and leads into
  // the retry loop.
  std::string text(1, static_cast<char>(firstKey));
  text.append(pc::ReadLine(80));
  std::int16_t value = 0;
  // The sky temperature can only be left with a valid entry: ask again at the same place.
  while (!ConvertInt16InRange(text, minimum, maximum, value)) {
    FlashFieldError(column, row);
    field = old;
    // A retry reads the whole line, with no first key to put before it. With a minimum of 3, "2"
    // is refused and a following "200" is accepted.
    text = pc::ReadLine(80);
  }
  field = value;
  SetNormalColors();
  pc::GotoXY(column, row);
  pc::WriteText(pc::FormatInteger(field, width));
}

// Shows the message for the tone's length plus kErrorShowMs, then wipes it with as many blanks.
// The cursor returns to the start of the value, where the integer editor reads its next attempt.
void FlashFieldError(int column, int row) {
  WriteAt(column, row, "Error ");
  ErrorTone();
  pc::Delay(kErrorShowMs);
  SetNormalColors();
  WriteAt(column, row, "      ");
  pc::GotoXY(column, row);
}

// Takes a single key and does not ask again: Y, y and Enter mean yes, everything else means no.
bool AskSaveData() {
  SetNormalColors();
  PromptTone();
  ClearToEndOfLine(1, 24);
  ClearToEndOfLine(1, 25);
  WriteHighlighted(16, 25, " Do you want to save these data to disk?  [Y/N] ");
  // The prompt starts in column 16, which puts the cursor on the "Y" of "[Y/N]", the answer Enter
  // stands for.
  pc::GotoXY(59, 25);
  if (!pc::WaitForKey())
    pc::HangUp();
  std::uint8_t key = pc::ReadKey();
  if (key >= 'a' && key <= 'z')
    key = static_cast<std::uint8_t>(key - 'a' + 'A');
  if (key == KeyEnter)
    key = 'Y';
  ClearToEndOfLine(1, 25);
  return key == 'Y';
}

}  // namespace lunecho
