// The text screen model: writing, wrapping, scrolling, attributes, dumps and the video BIOS.
#include <gtest/gtest.h>

#include <string>

#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/machine/machine.h"

namespace {

// Checks an 80 by 25 text screen model by driving it through free functions and reading back its
// cursor, cells, attributes and dumps. The screen and the tone record are shared by the tests, so
// the fixture resets both first, and a test that dirties them midway resets again. Positions count
// from 1; GotoXY and CellAt take the column first, RowText the row first. After a reset the cells
// carry attribute 0x07 while new text takes the attribute passed in, so tests can tell written
// cells from untouched ones.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::ResetScreen(0x1E);
    pc::ClearToneRecord();
  }
  // Marks every row with its number at column 1 ("r01" .. "r25") so scrolling shows.
  static void MarkRows() {
    // Each mark is three characters wide, so even the one on row 25 cannot wrap and scroll the
    // screen. The cursor ends at column 4 of row 25, so callers must position it afterwards.
    for (int r = 1; r <= pc::kScreenRows; ++r) {
      pc::GotoXY(1, r);
      pc::WriteText(std::string(r < 10 ? "r0" : "r").append(std::to_string(r)));
    }
  }
};

TEST_F(ScreenTest, WritingMovesTheCursorWrapsAndScrollsAsAConsoleDoes) {
  struct Case {
    const char* name;
    int column, row;
    std::string text;
    int endColumn, endRow;
    int checkRow;           // a row whose text is checked afterwards
    const char* checkText;  // its columns 1.. strlen
    const char* row1Text;   // row 1 columns 1-3 afterwards: shows whether the screen scrolled
  };
  // Expected text mixes marks and writes. In the LF case "ab" fills columns 4 and 5 of row 7, the
  // line feed keeps column 6, and "cd" lands there on row 8: "r08", two blanks, "cd". When the
  // last cell is written the screen scrolls at once, so the old row 25 is found on row 24 and row
  // 1 shows "r02".
  const Case cases[] = {
      {"plain text advances", 5, 2, "abc", 8, 2, 2, "r02 abc", "r01"},
      {"column 80 wraps at once", 78, 3, "xyz", 1, 4, 4, "r04", "r01"},
      {"wrap carries on on the next row", 80, 3, "xy", 2, 4, 4, "y04", "r01"},
      {"last cell scrolls", 80, 25, "Z", 1, 25, 24, "r25", "r02"},
      {"line end on the last row scrolls", 5, 25, "\r\n", 1, 25, 25, "   ", "r02"},
      {"CR goes to column 1", 10, 6, "ab\rc", 2, 6, 6, "c06", "r01"},
      {"LF keeps the column", 4, 7, "ab\ncd", 8, 8, 8, "r08  cd", "r01"},
      {"BS moves back without erasing", 5, 9, "ab\bc", 7, 9, 9, "r09 ac", "r01"},
      {"BS stops at column 1", 1, 10, "\b\bq", 2, 10, 10, "q10", "r01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh screen, rows scrolled or overwritten by one case would show up in the next.
    pc::ResetScreen(0x1E);
    MarkRows();
    pc::GotoXY(c.column, c.row);
    pc::WriteText(c.text);
    EXPECT_EQ(pc::WhereX(), c.endColumn);
    EXPECT_EQ(pc::WhereY(), c.endRow);
    const std::string expected = c.checkText;
    EXPECT_EQ(pc::RowText(c.checkRow, 1, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(pc::RowText(1, 1, 3), c.row1Text);
  }
}

// The table above checks only the row wrapped to; this checks that 'x' stays behind in column 80.
TEST_F(ScreenTest, WrapFromColumn80KeepsTheFirstCharacterAtColumn80) {
  pc::GotoXY(80, 3);
  pc::WriteText("xy");
  EXPECT_EQ(pc::CellAt(80, 3).character, 'x');
  EXPECT_EQ(pc::CellAt(1, 4).character, 'y');
}

TEST_F(ScreenTest, ScrolledInRowTakesTheCurrentAttribute) {
  MarkRows();
  pc::SetTextAttr(0x4F);
  pc::GotoXY(1, 25);
  pc::WriteLineEnd();
  EXPECT_EQ(pc::RowText(24, 1, 3), "r25");
  // Nothing was written at column 40, so this attribute can only come from the scroll's fill.
  EXPECT_EQ(pc::CellAt(40, 25).attribute, 0x4F);
  EXPECT_EQ(pc::CellAt(40, 25).character, ' ');
  EXPECT_EQ(pc::CellAt(1, 24).attribute, 0x1E);  // moved up with its own attribute
}

TEST_F(ScreenTest, AttributeOperationsChangeOnlyTheirBits) {
  struct Case {
    const char* name;
    std::uint8_t before;
    void (*operation)();
    std::uint8_t after;
  };
  // Bits 0-3 hold the text colour, 4-6 the background and 7 blink. Background 4 on 0x9E keeps
  // blink (0x80) and colour 0x0E and puts in 0x40, giving 0xCE; background 9 loses its top bit and
  // becomes 1.
  const Case cases[] = {
      {"text colour keeps background", 0x1E, [] { pc::SetTextColor(11); }, 0x1B},
      {"text colour above 15 sets blink", 0x1E, [] { pc::SetTextColor(14 + 16); }, 0x9E},
      {"text colour up to 15 clears blink", 0x9E, [] { pc::SetTextColor(7); }, 0x17},
      {"background keeps text colour and blink", 0x9E, [] { pc::SetTextBackground(4); }, 0xCE},
      {"background uses three bits", 0x0E, [] { pc::SetTextBackground(9); }, 0x1E},
      {"high video sets intensity", 0x17, [] { pc::HighVideo(); }, 0x1F},
      {"restore start-up colours", 0x4F, [] { pc::RestoreStartupColors(); }, 0x1E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::SetTextAttr(c.before);
    c.operation();
    EXPECT_EQ(pc::TextAttr(), c.after);
  }
}

TEST_F(ScreenTest, WritesAndClearsUseTheCurrentAttribute) {
  pc::SetTextAttr(0x1E);
  pc::GotoXY(1, 5);
  pc::WriteText("abcdefghij");
  pc::SetTextAttr(0x4F);
  pc::GotoXY(4, 5);
  pc::WriteText("X");
  // Clearing includes the cursor's own column: 'h', 'i' and 'j' in columns 8 to 10 go, 'g' in
  // column 7 stays.
  pc::GotoXY(8, 5);
  pc::ClearToEndOfRow();
  EXPECT_EQ(pc::WhereX(), 8);  // clearing leaves the cursor
  EXPECT_EQ(pc::RowText(5, 1, 10), "abcXefg   ");
  EXPECT_EQ(pc::CellAt(3, 5).attribute, 0x1E);
  EXPECT_EQ(pc::CellAt(4, 5).attribute, 0x4F);
  EXPECT_EQ(pc::CellAt(80, 5).attribute, 0x4F);
  EXPECT_EQ(pc::CellAt(1, 6).attribute, 0x07);  // next row untouched

  pc::SetTextAttr(0x17);
  pc::ClearScreen();
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
  EXPECT_EQ(pc::RowText(5), std::string(80, ' '));
  EXPECT_EQ(pc::CellAt(80, 25).attribute, 0x17);
}

TEST_F(ScreenTest, PositionsOutsideTheScreenAreIgnored) {
  pc::GotoXY(10, 10);
  // Each pair breaks one limit by one. The valid coordinate must be ignored too: (81, 5) may not
  // move the cursor to row 5.
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}}) {
    pc::GotoXY(c, r);
    EXPECT_EQ(pc::WhereX(), 10);
    EXPECT_EQ(pc::WhereY(), 10);
  }
}

TEST_F(ScreenTest, StartupAttributeAndVideoBios) {
  EXPECT_EQ(pc::StartupAttr(), 0x1E);
  EXPECT_EQ(pc::TextAttr(), 0x1E);  // the program starts in the colours it found
  EXPECT_EQ(pc::BiosVideoMode(), 3);
  EXPECT_EQ(pc::CurrentCursorShape().startLine, 6);
  EXPECT_EQ(pc::CurrentCursorShape().endLine, 7);
  pc::BiosSetCursorShape(12, 13);
  EXPECT_EQ(pc::CurrentCursorShape().startLine, 12);
  EXPECT_EQ(pc::CurrentCursorShape().endLine, 13);

  pc::ResetScreen(0x07, 7);
  EXPECT_EQ(pc::BiosVideoMode(), 7);
  EXPECT_EQ(pc::CurrentCursorShape().startLine, 6);  // reset to the power-on shape
}

TEST_F(ScreenTest, DumpsShowEveryCellRowByRow) {
  pc::SetTextAttr(0x4F);
  pc::GotoXY(79, 2);
  pc::WriteText("\xCD\xBA");
  const std::string text = pc::DumpScreenText();
  const std::string attrs = pc::DumpScreenAttributes();
  std::string expectedText;
  std::string expectedAttrs;
  for (int r = 1; r <= 25; ++r) {
    std::string rowAttrs;
    for (int c = 1; c <= 80; ++c)
      rowAttrs += r == 2 && c >= 79 ? "4F" : "07";
    // The text dump is UTF-8, so row 2 is 80 glyphs but 84 bytes; the attribute dump has two hex
    // digits per cell.
    expectedText += (r == 2 ? std::string(78, ' ') + "═║" : std::string(80, ' ')) + '\n';
    expectedAttrs += rowAttrs + '\n';
  }
  EXPECT_EQ(text, expectedText);
  EXPECT_EQ(attrs, expectedAttrs);
}

TEST_F(ScreenTest, RowTextClipsItsColumnRange) {
  pc::GotoXY(1, 3);
  pc::WriteText("hello");
  EXPECT_EQ(pc::RowText(3, 2, 4), "ell");
  // The range is inclusive and cut at column 80, leaving columns 78 to 80.
  EXPECT_EQ(pc::RowText(3, 78, 200), "   ");
  EXPECT_EQ(pc::RowText(0), "");
  EXPECT_EQ(pc::RowText(26), "");
}

TEST(Cp437, GlyphsTheProgramsDrawAndThoseCodecsGetWrong) {
  struct Case {
    std::uint8_t code;
    char32_t unicode;
  };
  // Codes 1 to 31 and 127 have glyphs here instead of control characters, and 230 is the micro
  // sign, not the Greek letter mu.
  const Case cases[] = {
      {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {13, U'\u266A'},  {24, U'\u2191'},
      {25, U'\u2193'},  {26, U'\u2192'},  {27, U'\u2190'},  {31, U'\u25BC'},  {' ', U' '},
      {'A', U'A'},      {'~', U'~'},      {127, U'\u2302'}, {128, U'\u00C7'}, {179, U'\u2502'},
      {186, U'\u2551'}, {196, U'\u2500'}, {201, U'\u2554'}, {202, U'\u2569'}, {203, U'\u2566'},
      {205, U'\u2550'}, {219, U'\u2588'}, {224, U'\u03B1'}, {230, U'\u00B5'}, {248, U'\u00B0'},
      {253, U'\u00B2'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::Cp437ToUnicode(c.code), c.unicode) << "code " << int{c.code};
}

TEST_F(ScreenTest, BellSoundsTheSpeakerAndLeavesTheScreen) {
  pc::GotoXY(3, 3);
  pc::WriteText("\a");
  EXPECT_EQ(pc::WhereX(), 3);
  EXPECT_EQ(pc::CellAt(3, 3).character, ' ');
  ASSERT_EQ(pc::RecordedTones().size(), 1u);
  // A tone still sounding is recorded with duration -1, so this also requires that the bell has
  // ended.
  EXPECT_GT(pc::RecordedTones()[0].durationMicros, 0);
}

TEST_F(ScreenTest, GenerationMovesOnEveryVisibleChange) {
  std::uint64_t seen = pc::ScreenGeneration();
  // Each call takes the current generation as the new baseline, so a check covers only what
  // happened since the previous one.
  auto changed = [&seen] {
    const bool moved = pc::ScreenGeneration() != seen;
    seen = pc::ScreenGeneration();
    return moved;
  };
  pc::WriteText("a");
  EXPECT_TRUE(changed());
  pc::GotoXY(5, 5);
  EXPECT_TRUE(changed());
  // The row is already blank, but its cells go from attribute 0x07 to 0x1E, which is a visible
  // change.
  pc::ClearToEndOfRow();
  EXPECT_TRUE(changed());
  pc::BiosSetCursorShape(12, 13);
  EXPECT_TRUE(changed());
  pc::SetTextColor(3);  // colours alone change no cell
  EXPECT_FALSE(changed());
}

}  // namespace
