#include "platform/machine/showntext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, EveryControlIsEscaped) {
  for (int ch = 0; ch < 0x20; ++ch) {
    const std::string shown = pc::ShownText(std::string(1, static_cast<char>(ch)));
    ASSERT_EQ(shown.front(), '\\') << ch;
    for (char c : shown)
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << ch;
  }
  EXPECT_EQ(pc::ShownText("\x7f"), "\\x7f");
  for (int ch = 0x80; ch <= 0x9F; ++ch) {
    // A C1 control written in UTF-8, and the same value as a lone byte (not UTF-8).
    const std::string utf8 = {static_cast<char>(0xC2), static_cast<char>(ch)};
    const char hex[] = "0123456789abcdef";
    EXPECT_EQ(pc::ShownText(utf8), std::string("\\u00") + hex[ch >> 4] + hex[ch & 15]);
    EXPECT_EQ(pc::ShownText(std::string(1, static_cast<char>(ch))),
              std::string("\\x") + hex[ch >> 4] + hex[ch & 15]);
  }
}

TEST(ShownText, NamedEscapesAndPlainText) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"JO62QM", "JO62QM"},
      {"\a\b\t\n\v\f\r\x1b", "\\a\\b\\t\\n\\v\\f\\r\\e"},
      {"a\\b", "a\\\\b"},
      {"\x1b[2J", "\\e[2J"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},                   // UTF-8 passes
      {"\xc3", "\\xc3"},                    // a lead byte without its continuation
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::ShownText(c.text), c.shown) << c.text;
}

TEST(ShownText, LongTextIsCutAtAWholePiece) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"abcdefgh", 8, "abcdefgh"},  // fits exactly: not cut
      {"abcdefghi", 8, "abcde..."},
      {"abcd\aefg", 8, "abcd..."},  // the escape would not fit beside the mark
      {"ab\xc3\xbc"
       "cdefgh",
       6, "ab\xc3\xbc..."},  // a UTF-8 character counts one
      {std::string(60000, '\a'), 10, "\\a\\a\\a..."},
      {"abcdef", 2, ".."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::ShownText(c.text, c.limit), c.shown) << c.text.substr(0, 20) << " " << c.limit;
  EXPECT_EQ(pc::ShownText(std::string(200, 'x')).size(), pc::kShownTextLimit);
}

}  // namespace
