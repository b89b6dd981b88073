// The 80 x 25 colour text screen as a DOS program sees it, and the video BIOS calls it uses.
//
// The model is the truth: front ends render it, tests read it. Every cell holds a code-page-437
// character and a PC text attribute (bits 0-3 foreground IRGB, 4-6 background, 7 blink).
// Columns and rows count from 1, column first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct ScreenCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

// Text output at the cursor in the current attribute, as a DOS text console does: advancing,
// wrapping after column 80, scrolling after the last cell of row 25. CR moves to column 1, LF to
// the next row (scrolling on row 25), BEL (7) and BS (8) act as the console acts on them.
void GotoXY(int column, int row);
int WhereX();
int WhereY();
void WriteText(std::string_view cp437);
void WriteLineEnd();     // CR LF
void ClearScreen();      // whole screen in the current attribute, cursor to 1,1
void ClearToEndOfRow();  // from the cursor to column 80, current attribute; cursor stays

// The current attribute.
void SetTextColor(int foreground);       // 0-15; 16 and above also set blink
void SetTextBackground(int background);  // 0-7
void HighVideo();                        // sets the foreground intensity bit
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attribute);
// The attribute found at the cursor when the program started; RestoreStartupColors makes it the
// current attribute again.
std::uint8_t StartupAttr();
void RestoreStartupColors();

// Video BIOS (INT 10h): function 0Fh, read the video mode (3 colour text, 7 monochrome);
// function 01h, set the cursor shape (start and end scan line).
std::uint8_t BiosVideoMode();
void BiosSetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
struct CursorShape {
  std::uint8_t startLine = 6;
  std::uint8_t endLine = 7;
};
CursorShape CurrentCursorShape();

// Model access for front ends and tests.
ScreenCell CellAt(int column, int row);
// Characters of all 25 rows, one line each, codes mapped to Unicode (UTF-8), trailing blanks kept.
std::string DumpScreenText();
// Attributes as two hex digits per cell, one line per row.
std::string DumpScreenAttributes();
// Text of one row (1-25), columns from..to inclusive, as UTF-8.
std::string RowText(int row, int fromColumn = 1, int toColumn = kScreenColumns);

// Resets the model: blank screen in attribute 0x07, cursor 1,1, video mode 3, shape 6-7, and the
// given start-up attribute. Tests select mode 7 with the second argument.
void ResetScreen(std::uint8_t startupAttribute = 0x07, std::uint8_t videoMode = 3);

// A counter that front ends read to know whether anything changed since they last rendered.
std::uint64_t ScreenGeneration();

// Unicode for a code-page-437 code (control codes 1-31 as their graphic glyphs, 24-27 arrows).
char32_t Cp437ToUnicode(std::uint8_t code);
// Appends a character as UTF-8 (code points below 0x10000, all the PC's characters).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace pc
