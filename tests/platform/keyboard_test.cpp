// The keyboard buffer: scripted keys on the virtual clock, flushing, the end of input, line input.
#include <gtest/gtest.h>

#include <string>

#include "platform/devices/hostlink.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"

namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::UseScriptedKeyboard();
    pc::ResetScreen(0x1E);
  }
};

TEST_F(KeyboardTest, ScriptedKeysArriveAtTheirMachineTime) {
  pc::ScriptKeys("a");
  pc::ScriptKeys(std::string("\0H", 2), 300000);
  pc::ScriptKeys("b", 100000);
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 'a');
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::Now(), 0);

  EXPECT_EQ(pc::ReadKey(), 'b');  // waiting moves the clock to the key, no further
  EXPECT_EQ(pc::Now(), 100000);
  pc::AdvanceVirtualClock(250000);
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 0);
  EXPECT_EQ(pc::ReadKey(), 72);
  EXPECT_EQ(pc::Now(), 350000);
}

TEST_F(KeyboardTest, APollingProgramLooksAtTheTerminalOnceAMillisecond) {
  // Each look at the terminal is a wait of the machine (a poll of the host); a program asking
  // in a tight loop gets one a millisecond, and a key scripted in between is still seen at once.
  pc::ResetKeyboard();
  pc::UseScriptedKeyboard();
  pc::ScriptKeys("k", 1500);
  const std::uint64_t before = pc::WaitCount();
  for (int i = 0; i < 1000; ++i)
    EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::WaitCount() - before, 1u);
  pc::AdvanceVirtualClock(999);
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::WaitCount() - before, 1u);
  pc::AdvanceVirtualClock(1);
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::WaitCount() - before, 2u);
  pc::AdvanceVirtualClock(500);
  EXPECT_TRUE(pc::KeyPressed()) << "a key due is seen between looks";
  EXPECT_EQ(pc::WaitCount() - before, 2u);
}

TEST_F(KeyboardTest, FlushDropsWhatHasArrivedButNotWhatIsStillToCome) {
  pc::ScriptKeys("xyz");
  pc::ScriptKeys("later", 1000);
  pc::FlushKeyboard();
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 'l');
}

TEST_F(KeyboardTest, EndOfScriptIsSeenAndNeverWaitedFor) {
  EXPECT_TRUE(pc::KeyboardAtEnd());
  EXPECT_FALSE(pc::WaitForKey());
  pc::ScriptKeys("k", 5000);
  EXPECT_FALSE(pc::KeyboardAtEnd());
  EXPECT_TRUE(pc::WaitForKey());
  EXPECT_EQ(pc::Now(), 5000);
  EXPECT_FALSE(pc::KeyboardAtEnd());  // the key still waits in the buffer
  pc::ReadKey();
  EXPECT_TRUE(pc::KeyboardAtEnd());
}

TEST_F(KeyboardTest, ReadKeyThatNoKeyCanSatisfyFailsLoudly) {
  EXPECT_DEATH(
      {
        pc::ScriptKeys("q");
        pc::ReadKey();
        pc::ReadKey();
      },
      "no key left to come");
}

TEST_F(KeyboardTest, StartHeadlessForgetsKeysOfAnEarlierRun) {
  pc::ScriptKeys("old");
  pc::ScriptKeys("older", 1000);
  pc::StartHeadless();
  EXPECT_TRUE(pc::KeyboardAtEnd());
}

TEST_F(KeyboardTest, ReadLineEchoesEditsAndEnds) {
  struct Case {
    const char* name;
    std::string keys;
    std::size_t maxLength;
    std::string line;
    std::string echo;  // columns 10-19 of row 5 afterwards
  };
  const Case cases[] = {
      {"digits and Enter", "432\r", 80, "432", "432       "},
      {"LF ends a line too", "7\n", 80, "7", "7         "},
      {"Backspace takes back", "4\b56\r", 80, "56", "56        "},
      {"Backspace on an empty line does nothing", "\b\bx\r", 80, "x", "x         "},
      {"extended keys are ignored", std::string("1\0H2\0K\r", 7), 80, "12", "12        "},
      {"control keys are ignored",
       "a\x15\x1b"
       "b\r",
       80, "ab", "ab        "},
      {"characters beyond the limit are neither kept nor echoed", "12345\r", 3, "123",
       "123       "},
      {"empty line", "\r", 80, "", "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetScreen(0x1E);
    pc::SetTextAttr(0x1B);
    pc::GotoXY(10, 5);
    pc::ScriptKeys(c.keys);
    EXPECT_EQ(pc::ReadLine(c.maxLength), c.line);
    EXPECT_EQ(pc::RowText(5, 10, 19), c.echo);
    if (!c.line.empty()) {
      EXPECT_EQ(pc::CellAt(10, 5).attribute, 0x1B);  // echoed in the current colours
    }
    EXPECT_EQ(pc::WhereX(), 1);  // Enter ends the line as the console does: CR LF
    EXPECT_EQ(pc::WhereY(), 6);
  }
}

TEST_F(KeyboardTest, ReadLineTakesAllEightyCharacters) {
  const std::string eighty(80, '7');
  pc::GotoXY(1, 3);
  pc::ScriptKeys(eighty + "8\r");
  EXPECT_EQ(pc::ReadLine(), eighty);
}

TEST_F(KeyboardTest, ReadLineWaitsForKeysTypedLater) {
  pc::ScriptKeys("1", 1000);
  pc::ScriptKeys("2", 2000);
  pc::ScriptKeys("\r", 750000);
  EXPECT_EQ(pc::ReadLine(), "12");
  EXPECT_EQ(pc::Now(), 750000);
}

}  // namespace

namespace {

// A host source that leaves typed keys where they are until the keyboard takes them.
class KeysLeftAtTheHost : public pc::KeyInput {
 public:
  std::string typed;  // waiting at the host
  int takes = 0;
  pc::Micros NextDue() const override { return pc::kNever; }
  void RunDue(pc::Micros) override {}
  bool AtEnd() const override { return false; }
  bool KeysWaiting() const override { return !typed.empty(); }
  void TakeKeys() override {
    ++takes;
    pc::PushKeyCodes(typed);
    typed.clear();
  }
};

TEST(KeysLeftAtTheHost, WaitingIsSeenWithoutTakingReadingTakes) {
  pc::UseVirtualClock();
  pc::StartHeadless();
  KeysLeftAtTheHost host;
  pc::SetKeyInput(&host);
  host.typed.push_back('q');
  // The help screen's wait, the capture's and the drain's look: the key stays at the host.
  EXPECT_TRUE(pc::WaitForKey());
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_FALSE(pc::KeyboardAtEnd());
  EXPECT_EQ(host.takes, 0);
  EXPECT_EQ(host.typed, "q");
  // Reading takes it.
  EXPECT_EQ(pc::ReadKey(), 'q');
  EXPECT_EQ(host.takes, 1);
  EXPECT_FALSE(pc::KeyPressed());
  // Emptying the buffer (before the receiver dialogue) drops what waits at the host too.
  host.typed = "xy";
  pc::FlushKeyboard();
  EXPECT_EQ(host.typed, "");
  EXPECT_FALSE(pc::KeyPressed());
  pc::SetKeyInput(nullptr);
  pc::StartHeadless();
}

}  // namespace
