// What terminals send, turned into the BIOS key codes the programs read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/terminal/keydecode.h"

namespace {

std::string Ext(int code) {
  return std::string{'\0', static_cast<char>(code)};
}

// Feeds bytes as one batch (what one read brings) and returns the codes.
std::string Decode(std::u32string_view input, bool endMeansCtrlEnd = false) {
  pc::InputDecoder decoder(endMeansCtrlEnd);
  for (const char32_t ch : input)
    decoder.Feed(ch);
  decoder.EndOfBatch();
  return decoder.Take();
}

TEST(KeyDecoding, CharactersAndSequencesGiveBiosCodes) {
  struct Case {
    const char* name;
    std::u32string input;
    std::string codes;
  };
  const Case cases[] = {
      {"printable", U"4a Z~", "4a Z~"},
      {"Enter as CR", U"\r", "\r"},
      {"Enter as LF", U"\n", "\r"},
      {"Backspace as DEL", U"\x7f", "\b"},
      {"Backspace as BS", U"\b", "\b"},
      {"Ctrl-U", U"\x15", "\x15"},
      // An ordinary key on the PC: the programs read it as such (only Ctrl-End ends lunecho).
      {"Ctrl-C is the key of code 3", U"1\x03\x03", "1\x03\x03"},
      {"lone Escape", U"\x1b", "\x1b"},
      {"Escape then a letter", U"\x1bq", "\x1bq"},
      {"xterm Ctrl-End", U"\x1b[1;5F", Ext(117)},
      {"rxvt Ctrl-End", U"\x1b[8^", Ext(117)},
      {"arrows, CSI form", U"\x1b[A\x1b[B\x1b[D\x1b[C", Ext(72) + Ext(80) + Ext(75) + Ext(77)},
      {"arrows, SS3 form", U"\x1bOA\x1bOB\x1bOD\x1bOC", Ext(72) + Ext(80) + Ext(75) + Ext(77)},
      {"plain End", U"\x1b[F\x1b[4~", Ext(79) + Ext(79)},
      {"keypad Enter", U"\x1bOM", "\r"},
      {"Linux console F1", U"\x1b[[A", Ext(59)},
      {"unknown sequence dropped whole", U"\x1b[1;2Q7", "7"},
      {"shifted arrow dropped whole", U"\x1b[1;2A8", "8"},
      {"code-page-437 letters and signs", U"\u00e4\u00b0\u00bd", "\x84\xf8\xab"},
      {"character the PC lacks dropped", U"a\u20acb", "ab"},
      // A plain 0 would announce an extended key and take the next key with it.
      {"Ctrl-@ is the extended key 3", std::u32string(U"\0a", 2), Ext(3) + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.input), c.codes);
  }
}

TEST(KeyDecoding, EndIsCtrlEndWhereTheTerminalCannotTellThemApart) {
  EXPECT_EQ(Decode(U"\x1b[4~", true), Ext(117));  // the Linux console's End
  EXPECT_EQ(Decode(U"\x1b[1;5F", true), Ext(117));
  pc::InputDecoder decoder(true);
  decoder.FeedKey(pc::HostKey::End);
  EXPECT_EQ(decoder.Take(), Ext(117));
}

TEST(KeyDecoding, NamedKeysFromTheTerminalLibrary) {
  struct Case {
    pc::HostKey key;
    std::string codes;
  };
  const Case cases[] = {
      {pc::HostKey::Up, Ext(72)},       {pc::HostKey::Down, Ext(80)},
      {pc::HostKey::Left, Ext(75)},     {pc::HostKey::Right, Ext(77)},
      {pc::HostKey::CtrlEnd, Ext(117)}, {pc::HostKey::End, Ext(79)},
      {pc::HostKey::Home, Ext(71)},     {pc::HostKey::Delete, Ext(83)},
      {pc::HostKey::Enter, "\r"},       {pc::HostKey::Backspace, "\b"},
      {pc::HostKey::F1, Ext(59)},       {pc::HostKey::F10, Ext(68)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::DosCodesForKey(c.key, false), c.codes) << static_cast<int>(c.key);
}

TEST(KeyDecoding, EscapeBeforeANamedKeyIsItsOwnKey) {
  pc::InputDecoder decoder;
  decoder.Feed(U'\x1b');
  decoder.FeedKey(pc::HostKey::Up);
  EXPECT_EQ(decoder.Take(), std::string("\x1b").append(Ext(72)));
}

TEST(KeyDecoding, SequenceSplitAcrossReadsStillDecodes) {
  pc::InputDecoder decoder;
  for (const char32_t ch : std::u32string_view(U"\x1b[1;"))
    decoder.Feed(ch);
  decoder.EndOfBatch();
  EXPECT_EQ(decoder.Take(), "");
  decoder.Feed(U'5');
  decoder.Feed(U'F');
  decoder.EndOfBatch();
  EXPECT_EQ(decoder.Take(), Ext(117));
}

// A sequence whose rest does not come within the wait is given up, so that its bytes cannot take
// the next key with them; ESC and a lone introducer are then Alt-[ or Alt-O, as ESC and any other
// character are. What arrives within the wait still completes it.
TEST(KeyDecoding, BegunSequenceIsGivenUpAfterItsWait) {
  struct Case {
    const char* name;
    std::u32string first;
    std::int64_t laterMicros;  // the next batch, after the first one at 0
    std::u32string rest;
    std::string codes;
  };
  const std::int64_t wait = pc::InputDecoder::kSequenceWaitMicros;
  const Case cases[] = {
      {"rest within the wait", U"\x1b[1;", wait - 1, U"5F", Ext(117)},
      {"ESC [ then a key after the wait", U"\x1b[", wait, U"a", "\x1b[a"},
      {"ESC O then a key after the wait", U"\x1bO", wait + 5, U"b", "\x1bOb"},
      {"longer beginning dropped, the key kept", U"\x1b[1;5", wait, U"F", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::InputDecoder decoder;
    for (const char32_t ch : c.first)
      decoder.Feed(ch);
    decoder.EndOfBatchAt(0);
    EXPECT_TRUE(decoder.Waiting());
    EXPECT_EQ(decoder.SequenceDeadline(), wait);
    if (c.laterMicros >= wait)
      decoder.EndOfBatchAt(c.laterMicros);  // the front end wakes up at the deadline
    for (const char32_t ch : c.rest)
      decoder.Feed(ch);
    decoder.EndOfBatchAt(c.laterMicros);
    EXPECT_EQ(decoder.Take(), c.codes);
    EXPECT_FALSE(decoder.Waiting());
    EXPECT_EQ(decoder.SequenceDeadline(), INT64_MAX);
  }
}

}  // namespace
