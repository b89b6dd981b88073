// Field selection, the Real and integer editors, the error flash and the save question.
#include "tests/ui/calc_screen_support.h"

namespace calctest {
namespace {

using Fields = CalcScreenTest;

// Selects field on the data-set panel and hands it the keys (the first one starts the edit).
void TypeIntoField(int field, const std::string& keys) {
  // The field and the keys must be in place before SelectField runs, since the call does not
  // return until it has taken a key. An empty key string adds nothing, which lets a test queue
  // keys with its own arrival times first and then come here.
  lunecho::DriverState->CurrentField = static_cast<std::int16_t>(field);
  pc::ScriptKeys(keys);
  lunecho::SelectField(24, lunecho::FieldRow(field));
}

// Valid for fields 1 to 9 only. Field 10, the sky temperature, is an integer and is checked
// through SkyTempK, and any number outside the range would index past the array.
lunecho::Real RealValue(const lunecho::DataSet& set, int field) {
  // The order is the field numbering itself: field 1 reads index 0, field 9 reads index 8.
  // Reordering the list would make the tests compare the wrong member.
  const lunecho::Real values[] = {set.FrequencyMHz,    set.TxAntennaGainDbi, set.TxPowerW,
                                  set.TxLineLossDb,    set.RxAntennaGainDbi, set.RxLineLossDb,
                                  set.RxNoiseFigureDb, set.RxBandwidthHz,    set.RxArrayTempK};
  return values[field - 1];
}

TEST_F(Fields, RealEditorAcceptsOnlyValuesWithinTheLimits) {
  struct Case {
    int field;
    std::string keys;
    double stored;
    const char* shown;  // columns 24 to 28
    bool flashed;
  };
  // Where an entry is refused, stored is the value from ExampleStation, because the Real editor
  // falls back to the old number. Both sides of a limit appear where it matters: 100000 passes for
  // field 1, 100001 does not.
  const Case cases[] = {
      {1, "432\r", 432, "  432", false},
      {1, "40\r", 144, "  144", true},  // below 50
      {1, "100000\r", 100000, "100000", false},
      {1, "100001\r", 144, "  144", true},
      {1, "1e3\r", 1000, " 1000", false},
      {1, "144 \r", 144, "  144", true},  // a trailing blank is no number
      {1, "-\r", 144, "  144", true},
      {1, "1x\r", 144, "  144", true},
      {2, "-1\r", 21.5, " 21.5", true},  // below 0
      {2, "100\r", 100, "100.0", false},
      {3, "3001\r", 1000, " 1000", true},
      {6, "0.125\r", 0.125, " 0.13", false},  // kept whole, shown rounded
      {7, "0\r", 0, " 0.00", false},          // allowed, though the set is then not valid
      {7, "10.01\r", 0.5, " 0.50", true},
      {9, "10000\r", 10000, "10000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " keys " << c.keys);
    Set(1) = ExampleStation();
    pc::ClearToneRecord();
    lunecho::DriverState->DataChanged = false;
    // Time is virtual, so the difference taken at the end of the loop is exact. A refused entry
    // costs 900000 microseconds, an accepted one none.
    const pc::Micros start = pc::Now();
    TypeIntoField(c.field, c.keys);
    const int row = lunecho::FieldRow(c.field);
    EXPECT_DOUBLE_EQ(RealValue(Set(1), c.field), c.stored);
    // The width follows the expected text: five characters end at column 28, while "100000" needs
    // six and is read to column 29.
    EXPECT_EQ(pc::RowText(row, 24, 23 + static_cast<int>(std::strlen(c.shown))), c.shown);
    EXPECT_TRUE(RowHasAttr(row, 24, 28, kYellowOnBlue));
    // A refused entry still moves on to the next field and still marks the data as changed, so
    // neither check depends on flashed.
    EXPECT_EQ(lunecho::DriverState->CurrentField, c.field + 1);
    EXPECT_TRUE(lunecho::DriverState->DataChanged);
    EXPECT_EQ(pc::RecordedTones().size(), c.flashed ? 1u : 0u);
    EXPECT_EQ(pc::Now() - start, c.flashed ? 900000 : 0);
  }
}

TEST_F(Fields, RealEditorIgnoresKeysThatCannotStartANumber) {
  for (const std::string key : {".", "a", "+", "\x1b"}) {
    SCOPED_TRACE(key);
    Set(1) = ExampleStation();
    // SelectField is called without drawing the panel here, so the line is put on screen first.
    // The value takes columns 24 to 28 and the unit 29 to 32, which lets the test see that the
    // unit survives the redraw.
    lunecho::ShowLabelledValue(1, 9, lunecho::FieldLabel(2), 21.5, 5, 1, " dBi");
    lunecho::DriverState->DataChanged = false;
    // No Enter follows the key. An editor that started on it would wait for more input and find
    // none.
    TypeIntoField(2, key);
    EXPECT_DOUBLE_EQ(Set(1).TxAntennaGainDbi, 21.5);
    EXPECT_EQ(pc::RowText(9, 24, 32), " 21.5 dBi");
    EXPECT_TRUE(RowHasAttr(9, 24, 28, kYellowOnBlue));  // redrawn, in the normal colours
    EXPECT_TRUE(RowHasAttr(9, 29, 32, kGreyOnBlue));
    EXPECT_TRUE(pc::RecordedTones().empty());
    EXPECT_TRUE(lunecho::DriverState->DataChanged);
    EXPECT_EQ(lunecho::DriverState->CurrentField, 3);
  }
}

TEST_F(Fields, TypedDigitsEchoInTheLabelColour) {
  Set(1) = ExampleStation();
  pc::ScriptKeys("4");
  pc::ScriptKeys("3", 1000);
  pc::ScriptKeys("2\r", 2000);
  // The old value has to be on screen first, because the test looks at digits typed over it: "
  // 144" with 4 and 3 on top reads "43144".
  lunecho::ShowDataSetPanel();
  ScreenSnapshots snap({1500});
  TypeIntoField(1, "");
  ASSERT_EQ(snap.shots.size(), 1u);
  const auto& shot = snap.shots[0];
  EXPECT_EQ(shot.Text(7, 24, 28), "43144");
  EXPECT_EQ(shot.At(24, 7).attribute, kCyanOnBlue);
  EXPECT_EQ(shot.At(25, 7).attribute, kCyanOnBlue);
  EXPECT_EQ(shot.cursorColumn, 26);
  EXPECT_DOUBLE_EQ(Set(1).FrequencyMHz, 432);
  EXPECT_EQ(pc::RowText(7, 24, 28), "  432");
}

TEST_F(Fields, ErrorFlashShowsForToneAndThreeQuartersOfASecond) {
  Set(1) = ExampleStation();
  const pc::Micros start = pc::Now();
  // The flash lasts 150000 microseconds of tone plus 750000 of pause, 900000 in all. The first
  // shot falls within the tone, the second near the end of the pause.
  ScreenSnapshots snap({start + 100000, start + 850000, start + 950000});
  TypeIntoField(1, "40\r");
  ASSERT_EQ(snap.shots.size(), 2u);  // the last one lies after the edit
  for (const auto& shot : snap.shots) {
    EXPECT_EQ(shot.Text(7, 24, 29), "Error ");
  }
  const auto& tones = pc::RecordedTones();
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].hz, 800u);
  EXPECT_EQ(tones[0].durationMicros, 150000);
  EXPECT_EQ(pc::Now(), start + 900000);
  EXPECT_EQ(pc::RowText(7, 24, 29), "  144 ");  // six blanks, then the old value over them
}

TEST_F(Fields, FlashFieldErrorLeavesSixBlanksAndTheCursorAtTheField) {
  // Eight letters fill columns 24 to 31. Blanking six of them must leave "gh" in columns 30 and
  // 31.
  lunecho::WriteAt(24, 19, "abcdefgh");
  // Starting in the label colour shows that the flash itself switches to the normal colours for
  // its blanks.
  lunecho::SetLabelColor();
  lunecho::FlashFieldError(24, 19);
  EXPECT_EQ(pc::RowText(19, 24, 31), "      gh");
  EXPECT_TRUE(RowHasAttr(19, 24, 29, kYellowOnBlue));
  EXPECT_EQ(pc::WhereX(), 24);
  EXPECT_EQ(pc::WhereY(), 19);
}

// Unlike the Real editor, this one does not fall back to the old value: it keeps asking, so one
// key string has to serve all six attempts.
TEST_F(Fields, IntegerEditorAsksAgainUntilAValueFits) {
  Set(1) = ExampleStation();
  // abc, an empty line, 2 (below 3), 10001 (above 10000) and 40000 (beyond 16 bits) are refused.
  TypeIntoField(10, "abc\r\r2\r10001\r40000\r3\r");
  EXPECT_EQ(Set(1).SkyTempK, 3);
  // One tone for each refused entry.
  EXPECT_EQ(pc::RecordedTones().size(), 5u);
  EXPECT_EQ(pc::RowText(19, 24, 29), "    3 ");
  EXPECT_TRUE(RowHasAttr(19, 24, 28, kYellowOnBlue));
  EXPECT_EQ(lunecho::DriverState->CurrentField, 11);  // the driver wraps it to 1
  // An empty queue shows that each attempt consumed its own keys up to Enter and that the edit
  // ended with the accepted 3.
  EXPECT_FALSE(pc::KeyPressed());
}

TEST_F(Fields, IntegerEditorStartsWithAnyKeyAndRetypesAtTheFieldStart) {
  Set(1) = ExampleStation();
  // The refused "x" flashes until 900000, so the shot at 1000000 sees the blanked field waiting at
  // column 24. The shot at 2500000 falls between the 9 and the 0.
  pc::ScriptKeys("x\r");
  pc::ScriptKeys("9", 2000000);
  pc::ScriptKeys("0\r", 3000000);
  ScreenSnapshots snap({1000000, 2500000});
  TypeIntoField(10, "");
  ASSERT_EQ(snap.shots.size(), 2u);
  EXPECT_EQ(snap.shots[0].Text(19, 24, 29), "      ");
  EXPECT_EQ(snap.shots[0].cursorColumn, 24);
  EXPECT_EQ(snap.shots[1].Text(19, 24, 29), "9     ");
  EXPECT_EQ(Set(1).SkyTempK, 90);
  EXPECT_EQ(pc::RowText(19, 24, 28), "   90");
}

TEST_F(Fields, NavigationKeysNeverReachAnEditor) {
  for (const std::string& key : {kEnter, kCtrlU, kUp, kDown, kLeft, kRight, kCtrlEnd}) {
    Set(1) = ExampleStation();
    lunecho::DriverState->DataChanged = false;
    TypeIntoField(1, key);
    // For an extended key the last byte is the scan code, for a plain key the character itself.
    // LastKey holds that byte without the leading 0, so kUp is expected as 72.
    const auto code = static_cast<std::uint8_t>(key.back());
    EXPECT_EQ(lunecho::DriverState->LastKey, code);
    EXPECT_FALSE(lunecho::DriverState->DataChanged) << int{code};
    // SelectField only reports a navigation key; moving CurrentField is left to its caller.
    EXPECT_EQ(lunecho::DriverState->CurrentField, 1) << int{code};
  }
}

TEST_F(Fields, ExtendedKeysOutsideTheNavigationSetCountAsAChange) {
  Set(1) = ExampleStation();
  TypeIntoField(1, "\0G"s);  // Home: 0, 71
  EXPECT_EQ(lunecho::DriverState->LastKey, 71);
  EXPECT_TRUE(lunecho::DriverState->DataChanged);
  EXPECT_DOUBLE_EQ(Set(1).FrequencyMHz, 144);
  EXPECT_EQ(lunecho::DriverState->CurrentField, 2);
}

TEST_F(Fields, HighlightMovesFromTheFirstToTheLastField) {
  lunecho::ShowDataSetPanel();
  pc::ScriptKeys(kUp);
  lunecho::SelectField(24, 7);
  EXPECT_TRUE(RowHasAttr(7, 1, 23, kWhiteOnRed));
  // The second call must restore the label on row 7 as well as highlight row 19. PreviousRow
  // carries the highlighted row from one call to the next, and set-up starts it at 7.
  pc::ScriptKeys(kUp);
  lunecho::SelectField(24, 19);
  EXPECT_TRUE(RowHasAttr(7, 1, 23, kCyanOnBlue));
  EXPECT_TRUE(RowHasAttr(19, 1, 23, kWhiteOnRed));
  EXPECT_EQ(pc::RowText(19, 1, 23), "Sky temperature      : ");
  EXPECT_EQ(*lunecho::PreviousRow, 19);
  // While waiting the cursor stands on the value, in the label colour.
  EXPECT_EQ(pc::WhereX(), 24);
  EXPECT_EQ(pc::WhereY(), 19);
  EXPECT_EQ(pc::TextAttr(), kCyanOnBlue);
}

TEST_F(Fields, SaveQuestionAnswers) {
  struct Case {
    std::string key;
    bool yes;
  };
  // Only y, Y and Enter mean yes; every other key tried here counts as no, including extended
  // keys, whose first code is 0.
  const Case cases[] = {{"y", true},  {"Y", true},       {"\r", true}, {"n", false},
                        {"N", false}, {"\x1b", false},   {"j", false}, {kCtrlEnd, false},
                        {" ", false}, {"\0\x15"s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    pc::ClearToneRecord();
    pc::ScriptKeys(c.key);
    EXPECT_EQ(lunecho::AskSaveData(), c.yes);
    // Without the flush, the code left over from one case would be read as the answer to the next.
    pc::FlushKeyboard();  // the second code of an extended key is left behind
  }
}

TEST_F(Fields, SaveQuestionScreenAndTone) {
  lunecho::DrawFooter();
  // A mark on row 24 proves that the question clears that row too, not just the footer line it is
  // written on.
  lunecho::WriteAt(70, 24, "x");
  pc::ScriptKeys("n", 1000000);
  ScreenSnapshots snap({500000});
  EXPECT_FALSE(lunecho::AskSaveData());
  ASSERT_EQ(snap.shots.size(), 1u);
  const auto& shot = snap.shots[0];
  EXPECT_EQ(shot.Text(24, 1, 80), std::string(80, ' '));
  // 15 blanks, 48 characters of question and 17 blanks make up the 80 columns. The red box
  // therefore starts at column 16, and the cursor at column 59 stands on the Y of [Y/N].
  EXPECT_EQ(shot.Text(25, 1, 80), std::string(15, ' ') +
                                      " Do you want to save these data to disk?  [Y/N] " +
                                      std::string(17, ' '));
  EXPECT_EQ(shot.At(16, 25).attribute, kWhiteOnRed);
  EXPECT_EQ(shot.At(15, 25).attribute, kYellowOnBlue);
  EXPECT_EQ(shot.cursorColumn, 59);
  EXPECT_EQ(shot.cursorRow, 25);
  ASSERT_EQ(pc::RecordedTones().size(), 1u);
  EXPECT_EQ(pc::RecordedTones()[0].hz, 900u);
  EXPECT_EQ(pc::RecordedTones()[0].durationMicros, 50000);
  // Once answered, the question is wiped and the row is left blank in the normal colours; the
  // footer is not drawn again here.
  EXPECT_EQ(pc::RowText(25), std::string(80, ' '));
  EXPECT_TRUE(RowHasAttr(25, 1, 80, kYellowOnBlue));
}

}  // namespace
}  // namespace calctest
