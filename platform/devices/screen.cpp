/*
 * Keeps the text screen as a model of character and attribute cells with a cursor, which program
 * output changes and front ends read. WriteText sends each byte to a control action or to
 * PutCharacter, which wraps through LineFeed, and that scrolls when the cursor is on the bottom
 * row. The functions share one static state. An optional observer is told of writes, wraps and
 * scrolls as they happen, while a generation counter lets a reader find out later that cells or
 * cursor may have changed.
 */
#include "platform/devices/screen.h"

#include <array>
#include <cstdio>

#include "platform/devices/hostlink.h"
#include "platform/devices/speaker.h"

namespace pc {
namespace {

struct ScreenState {
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> cells{};
  int column = 1;  // 1-based, as the program sees it
  int row = 1;
  std::uint8_t attribute = 0x07;
  std::uint8_t startupAttribute = 0x07;
  std::uint8_t videoMode = 3;
  CursorShape shape{};
  std::uint64_t generation = 1;
};

// Built on first use, so code that runs during static initialisation already finds a complete
// screen.
ScreenState& State() {
  static ScreenState state;
  return state;
}

// Does no range check: callers pass a 1-based position already known to be on the screen, and (1,
// 1) is cells[0][0].
ScreenCell& Cell(int column, int row) {
  return State().cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

ScreenObserver observer;

void NotifyWritten(int row, int fromColumn, int toColumn) {
  if (observer.cellsWritten)
    observer.cellsWritten(row, fromColumn, toColumn);
}

void Changed() {
  ++State().generation;
}

// The BIOS scrolls the window up one row and fills the new bottom row with the current attribute.
void ScrollUp() {
  // Told before the rows move, because afterwards the text of row 1 is gone from the model.
  if (observer.beforeScroll)
    observer.beforeScroll();
  ScreenState& s = State();
  // Goes from the top down, so each row is copied up before it is itself overwritten.
  for (std::size_t r = 1; r < s.cells.size(); ++r)
    s.cells[r - 1] = s.cells[r];
  s.cells.back().fill(ScreenCell{' ', s.attribute});
}

void LineFeed() {
  ScreenState& s = State();
  // The range is empty on purpose (column 5 gives 5..4), which marks a line end. It must come
  // before the row changes, so that it names the row being left.
  NotifyWritten(s.row, s.column, s.column - 1);
  if (s.row == kScreenRows)
    ScrollUp();
  else
    ++s.row;
}

void PutCharacter(std::uint8_t code) {
  ScreenState& s = State();
  Cell(s.column, s.row) = ScreenCell{code, s.attribute};
  NotifyWritten(s.row, s.column, s.column);
  if (++s.column > kScreenColumns) {
    // A DOS console wraps at once: writing the bottom-right cell scrolls the screen.
    s.column = 1;
    // The column is already 1 here but the row is still the full one, so the observer hears which
    // row ran over; LineFeed then reports that row as left with the range 1..0.
    if (observer.rowWrapped)
      observer.rowWrapped(s.row);
    LineFeed();
  }
}

// Code page 437 as the PC's character generator draws it. Codes 0-31 are the graphic glyphs the
// adapter shows for them (most codecs map them to control characters instead); 0 is a blank.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Index 0 is code 128, so code 0xDB is found at index 91 and gives 0x2588, the full block.
constexpr std::array<char16_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool ValidPosition(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
}

}  // namespace

void GotoXY(int column, int row) {
  // As the run-time library does, a position outside the screen is ignored.
  if (!ValidPosition(column, row))
    return;
  State().column = column;
  State().row = row;
  Changed();
}

int WhereX() {
  return State().column;
}

int WhereY() {
  return State().row;
}

void WriteText(std::string_view cp437) {
  ScreenState& s = State();
  for (const char ch : cp437) {
    const auto code = static_cast<std::uint8_t>(ch);
    switch (code) {
      case 7:
        // The console's bell: the BIOS beep (896 Hz), kept short.
        PlayTone(896, 100);
        break;
      case 8:
        // Only moves the cursor: it erases nothing and stops at column 1 instead of going back to
        // the row above. ReadLine therefore writes backspace, blank, backspace to remove a
        // character.
        if (s.column > 1)
          --s.column;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        s.column = 1;
        break;
      default:
        PutCharacter(code);
        break;
    }
  }
  // Counts once for the whole string, even an empty one, while the observer is told of each
  // character.
  Changed();
}

void WriteLineEnd() {
  WriteText("\r\n");
}

void ClearScreen() {
  ScreenState& s = State();
  for (auto& row : s.cells)
    row.fill(ScreenCell{' ', s.attribute});
  s.column = 1;
  s.row = 1;
  NotifyWritten(0, 1, kScreenColumns);
  Changed();
}

// Clears from the cursor's own cell onwards, in the current attribute, and leaves the cursor where
// it is.
void ClearToEndOfRow() {
  ScreenState& s = State();
  for (int c = s.column; c <= kScreenColumns; ++c)
    Cell(c, s.row) = ScreenCell{' ', s.attribute};
  NotifyWritten(s.row, s.column, kScreenColumns);
  Changed();
}

// Keeps the background and sets the blink bit only for colours above 15. From attribute 0x17,
// colour 14 gives 0x1E and colour 20 gives 0x94. The generation stays as it is, since only text
// written later shows the new attribute.
void SetTextColor(int foreground) {
  ScreenState& s = State();
  auto attr = static_cast<std::uint8_t>((s.attribute & 0x70) | (foreground & 0x0F));
  if (foreground > 15)
    attr = static_cast<std::uint8_t>(attr | 0x80);
  s.attribute = attr;
}

// Keeps foreground and blink and uses three bits of the colour, so on 0x07 both 1 and 9 give 0x17.
void SetTextBackground(int background) {
  ScreenState& s = State();
  s.attribute = static_cast<std::uint8_t>((s.attribute & 0x8F) | ((background & 0x07) << 4));
}

void HighVideo() {
  State().attribute = static_cast<std::uint8_t>(State().attribute | 0x08);
}

std::uint8_t TextAttr() {
  return State().attribute;
}

void SetTextAttr(std::uint8_t attribute) {
  State().attribute = attribute;
}

std::uint8_t StartupAttr() {
  return State().startupAttribute;
}

void RestoreStartupColors() {
  State().attribute = State().startupAttribute;
}

std::uint8_t BiosVideoMode() {
  return State().videoMode;
}

void BiosSetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  State().shape = CursorShape{startLine, endLine};
  Changed();
}

CursorShape CurrentCursorShape() {
  return State().shape;
}

ScreenCell CellAt(int column, int row) {
  if (!ValidPosition(column, row))
    return ScreenCell{};
  return Cell(column, row);
}

// Columns are clipped to the screen, and a bad row or a reversed range gives an empty string. The
// result is UTF-8, so its length in bytes can exceed the number of columns.
std::string RowText(int row, int fromColumn, int toColumn) {
  std::string out;
  if (row < 1 || row > kScreenRows)
    return out;
  for (int c = fromColumn < 1 ? 1 : fromColumn; c <= toColumn && c <= kScreenColumns; ++c)
    AppendUtf8(out, Cp437ToUnicode(Cell(c, row).character));
  return out;
}

std::string DumpScreenText() {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    out += RowText(r);
    out += '\n';
  }
  return out;
}

std::string DumpScreenAttributes() {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char hex[3];
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", Cell(c, r).attribute);
      out += hex;
    }
    out += '\n';
  }
  return out;
}

void ResetScreen(std::uint8_t startupAttribute, std::uint8_t videoMode) {
  ScreenState& s = State();
  // The cells start as 0x07 whatever the startup attribute is; that one applies to what is written
  // from now on.
  for (auto& row : s.cells)
    row.fill(ScreenCell{' ', 0x07});
  s.column = 1;
  s.row = 1;
  s.attribute = startupAttribute;
  s.startupAttribute = startupAttribute;
  s.videoMode = videoMode;
  s.shape = CursorShape{};
  NotifyWritten(0, 1, kScreenColumns);
  // The generation goes on counting through a reset, so a reader that remembers an earlier value
  // still sees a change.
  Changed();
}

void SetScreenObserver(ScreenObserver newObserver) {
  observer = newObserver;
}

std::uint64_t ScreenGeneration() {
  return State().generation;
}

// Writes one to three bytes, so cp must be below 0x10000, which the char16_t glyph tables ensure.
// 0x2588 becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 32)
    return kLowGlyphs[code];
  // Code 127 has a graphic glyph of its own, the house, where ASCII has a control character; 32 to
  // 126 are the same in both.
  if (code == 127)
    return 0x2302;
  if (code < 128)
    return code;
  return kHighGlyphs[code - 128u];
}

}  // namespace pc
