// PC attributes on terminals with 256, 16, 8 and no colours; the bell.
#include <gtest/gtest.h>

#include "platform/host/terminal/bell.h"
#include "platform/host/terminal/termcolors.h"

namespace {

// Checks three conversions whose input is passed entirely as arguments: a PC attribute and a
// colour count to a look, a PC colour to its ANSI number, and a pitch and length to bell bytes.
// The tests share no state and may run in any order.
TEST(TerminalColors, PcColoursOnEveryKindOfTerminal) {
  struct Case {
    const char* name;
    // Bits 0-3 are the foreground, 4-6 the background, 7 blink: 0x9E is colour 14 on 1, blinking.
    // With 8 colours, 14 loses its bright bit to bold, and the remaining 6 becomes ANSI 3.
    std::uint8_t attribute;
    int colours;
    // -1 means no colour is set, so only bold, reverse and blink can carry the attribute.
    int foreground, background;
    bool bold, reverse, blink;
  };
  const Case cases[] = {
      // Fixed palette entries: blue 0000AA -> 19, yellow FFFF55 -> 227, light grey -> 248.
      {"256: yellow on blue", 0x1E, 256, 227, 19, false, false, false},
      {"256: white on red", 0x4F, 256, 231, 124, false, false, false},
      {"256: light cyan on blue", 0x1B, 256, 87, 19, false, false, false},
      {"256: light grey on black", 0x07, 256, 248, 16, false, false, false},
      {"256: brown and dark grey", 0x68, 256, 240, 130, false, false, false},
      {"more than 256 as 256", 0x1E, 32767, 227, 19, false, false, false},
      // ANSI order: red 1, blue 4; bright colours 8-15.
      {"16: yellow on blue", 0x1E, 16, 11, 4, false, false, false},
      {"16: light blue on red", 0x49, 16, 12, 1, false, false, false},
      {"16: cyan on brown", 0x63, 16, 6, 3, false, false, false},
      {"8: yellow is bold brown", 0x1E, 8, 3, 4, true, false, false},
      {"8: dark grey is bold black", 0x08, 8, 0, 0, true, false, false},
      {"8: blink bit", 0x9E, 8, 3, 4, true, false, true},
      {"none: normal on blue", 0x1E, 0, -1, -1, true, false, false},
      {"none: highlight on red is reverse", 0x4F, 0, -1, -1, true, true, false},
      {"none: grey on black is plain", 0x07, 2, -1, -1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pc::TerminalLook look = pc::LookForAttribute(c.attribute, c.colours);
    EXPECT_EQ(look.foreground, c.foreground);
    EXPECT_EQ(look.background, c.background);
    EXPECT_EQ(look.bold, c.bold);
    EXPECT_EQ(look.reverse, c.reverse);
    EXPECT_EQ(look.blink, c.blink);
  }
}

TEST(TerminalColors, IrgbToAnsiSwapsRedAndBlue) {
  // Red is bit 2 on the PC but bit 0 in ANSI, and green stays bit 1, so 6 (110) becomes 3 (011).
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The bright bit is dropped: 12 gives 1, just as 4 does.
  for (int pcColor = 0; pcColor < 16; ++pcColor)
    EXPECT_EQ(pc::AnsiColorOf(pcColor), expected[pcColor % 8]) << pcColor;
}

TEST(TerminalBell, LinuxConsoleGetsPitchAndLengthOthersAPlainBell) {
  EXPECT_EQ(pc::BellSequence(800, 150, false), "\a");
  // Pitch and length must precede the bell they shape; the forms without numbers then restore the
  // console's defaults for later bells.
  EXPECT_EQ(pc::BellSequence(800, 150, true), "\x1b[10;800]\x1b[11;150]\a\x1b[10]\x1b[11]");
  // A length of 0 is sent as 200.
  EXPECT_EQ(pc::BellSequence(500, 0, true), "\x1b[10;500]\x1b[11;200]\a\x1b[10]\x1b[11]");
}

}  // namespace
