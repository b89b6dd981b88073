// The colour scheme and screen primitives, read back from the screen model.
#include "tests/ui/calc_screen_support.h"

namespace calctest {
namespace {

using ScreenKit = CalcScreenTest;

// The background is set to 4 (red) first so that a setter touching it would show. The attribute
// has the background in its high half: 0x4B is colour 11 on 4 and 0x47 is colour 7 on 4.
TEST_F(ScreenKit, SchemeColoursChangeOnlyTheForegroundExceptNormal) {
  pc::SetTextBackground(4);
  lunecho::SetLabelColor();
  EXPECT_EQ(pc::TextAttr(), 0x4B);
  lunecho::SetValueColor();
  EXPECT_EQ(pc::TextAttr(), 0x47);
  lunecho::SetNormalColors();
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

TEST_F(ScreenKit, HighlightedTextLeavesNormalColoursForTheNextWrite) {
  lunecho::SetLabelColor();
  // Three characters from column 10 leave the cursor in column 13, where the plain write carries
  // on without positioning.
  lunecho::WriteHighlighted(10, 3, "Hot");
  pc::WriteText("cold");
  EXPECT_EQ(pc::RowText(3, 10, 16), "Hotcold");
  EXPECT_TRUE(RowHasAttr(3, 10, 12, kWhiteOnRed));
  EXPECT_TRUE(RowHasAttr(3, 13, 16, kYellowOnBlue));
  EXPECT_EQ(pc::TextAttr(), kYellowOnBlue);
}

TEST_F(ScreenKit, WriteAtWritesAtMostEightyCharactersAndLeavesTheCursorBehind) {
  // The ten "b" characters would wrap onto row 4 if the text were not cut at 80, so row 4 is
  // checked for blanks.
  const std::string ninety = std::string(80, 'a') + std::string(10, 'b');
  lunecho::WriteAt(1, 3, ninety);
  EXPECT_EQ(pc::RowText(3), std::string(80, 'a'));
  EXPECT_EQ(pc::RowText(4), std::string(80, ' '));
  lunecho::WriteAt(5, 6, "abc");
  EXPECT_EQ(pc::WhereX(), 8);
  EXPECT_EQ(pc::WhereY(), 6);
}

TEST_F(ScreenKit, WriteAtNeverClearsBehindItsText) {
  lunecho::WriteAt(1, 2, "0123456789");
  lunecho::WriteAt(3, 2, "ab");
  // Only columns 3 and 4 change; the digits on both sides stay.
  EXPECT_EQ(pc::RowText(2, 1, 10), "01ab456789");
}

TEST_F(ScreenKit, ClearToEndOfLineKeepsTheColumnsBeforeIt) {
  // A black background marks the old cells, so the test can tell kept cells from cleared ones by
  // attribute as well as by text.
  pc::SetTextBackground(0);
  lunecho::WriteAt(1, 8, std::string(80, 'x'));
  pc::SetTextBackground(lunecho::NormalBackground);
  lunecho::ClearToEndOfLine(10, 8);
  EXPECT_EQ(pc::RowText(8), std::string(9, 'x') + std::string(71, ' '));
  // Shifting out the low four bits leaves the background: column 9 must still be black, while the
  // cleared cells take the current attribute.
  EXPECT_EQ(AttrAt(9, 8) >> 4, 0);
  EXPECT_TRUE(RowHasAttr(8, 10, 80, kYellowOnBlue));
  EXPECT_EQ(pc::WhereX(), 10);
  EXPECT_EQ(pc::WhereY(), 8);
  EXPECT_EQ(pc::RowText(9), std::string(80, ' '));
}

TEST_F(ScreenKit, HalfLengthCountsAtMostEightyCharacters) {
  struct Case {
    std::size_t length;
    int half;
  };
  // Odd lengths round down, so 31 gives 15. The 90-character text is cut to 80 before halving and
  // gives 40.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{31, 15}, Case{32, 16}, Case{90, 40}}) {
    EXPECT_EQ(lunecho::HalfLength(std::string(c.length, 'x')), c.half) << c.length;
  }
}

TEST_F(ScreenKit, CursorShapeFollowsTheAdapter) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t start;
    std::uint8_t end;
  };
  for (const Case& c : {Case{3, 6, 7}, Case{7, 12, 13}, Case{2, 6, 7}}) {
    pc::ResetScreen(0x07, c.mode);
    pc::BiosSetCursorShape(0x20, 0);  // hidden, as a program might leave it
    lunecho::ShowCursor();
    EXPECT_EQ(pc::CurrentCursorShape().startLine, c.start) << int{c.mode};
    EXPECT_EQ(pc::CurrentCursorShape().endLine, c.end) << int{c.mode};
  }
}

TEST_F(ScreenKit, TonesSoundForTheirWholeLengthOnTheClock) {
  // The clock is compared with this start, so the test does not depend on the time already passed.
  const pc::Micros start = pc::Now();
  lunecho::ErrorTone();
  lunecho::PromptTone();
  const auto& tones = pc::RecordedTones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].hz, 800u);
  EXPECT_EQ(tones[0].startMicros, start);
  EXPECT_EQ(tones[0].durationMicros, 150000);
  EXPECT_EQ(tones[1].hz, 900u);
  // The second tone starts when the first has ended, because playing a tone advances the clock by
  // its length: 150 ms, then 50 ms, together 200000 microseconds.
  EXPECT_EQ(tones[1].startMicros, start + 150000);
  EXPECT_EQ(tones[1].durationMicros, 50000);
  EXPECT_EQ(pc::Now(), start + 200000);
}

}  // namespace
}  // namespace calctest
