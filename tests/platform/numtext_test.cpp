/*
 * Checks the number text routines against tables of inputs and expected results, with no state
 * carried from one row to the next. Formatting rows compare the whole string, so padding counts as
 * well as digits. Parsing rows compare the success flag first and look at the value only when the
 * text should be accepted.
 */
#include "platform/machine/numtext.h"

#include <gtest/gtest.h>

namespace {

struct FixedCase {
  double value;
  int width;
  int decimals;
  const char* text;
};

TEST(FormatFixed, WritesPascalFixedPointText) {
  // Width is a minimum: 300 with width 5 gives the six characters "300.00", not a cut string.
  // Halves go away from zero, so 2.5 gives "3" and -0.5 gives "-1", and a negative value that
  // rounds to zero keeps its sign, as in "-0.0".
  const FixedCase cases[] = {
      {144, 5, 0, "  144"},   {21.5, 5, 1, " 21.5"},    {0.3, 5, 2, " 0.30"},
      {30, 5, 2, "30.00"},    {300, 5, 2, "300.00"},    {100000, 5, 0, "100000"},
      {0.125, 5, 2, " 0.13"}, {30.257, 5, 2, "30.26"},  {144.3, 5, 0, "  144"},
      {-12, 6, 1, " -12.0"},  {0.5, 0, 0, "1"},         {-0.5, 0, 0, "-1"},
      {2.5, 0, 0, "3"},       {0.04, 3, 1, "0.0"},      {-0.04, 4, 1, "-0.0"},
      {9.96, 4, 1, "10.0"},   {999.96, 6, 1, "1000.0"}, {0, 5, 1, "  0.0"},
      {25.8, 5, 2, "25.80"},  {5.4, 5, 2, " 5.40"},     {1e20, 0, 0, "100000000000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::FormatFixed(c.value, c.width, c.decimals), c.text)
        << c.value << ":" << c.width << ":" << c.decimals;
}

TEST(FormatFixed, IntegersAndNonFinite) {
  EXPECT_EQ(pc::FormatInteger(200, 4), " 200");
  EXPECT_EQ(pc::FormatInteger(-5, 1), "-5");
  EXPECT_EQ(pc::FormatFixed(1.0 / 0.0, 5, 1), "  Inf");
}

TEST(ParseReal, AcceptsOnlyWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"432", true, 432},  {"  -1.5", true, -1.5}, {"1e3", true, 1000}, {"2.5E-1", true, 0.25},
      {"+7", true, 7},     {"144 ", false, 0},     {"", false, 0},      {"   ", false, 0},
      {".5", false, 0},    {"5.", false, 0},       {"1e", false, 0},    {"abc", false, 0},
      {"1e999", false, 0}, {"-", false, 0},        {"1.2.3", false, 0}, {"4x", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a parse that reports success without storing a value still fails.
    double v = -99;
    EXPECT_EQ(pc::ParseReal(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ParseInt16, RangeAndForm) {
  // The limits are tried from both sides, and as in ParseReal leading blanks pass while trailing
  // ones do not.
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"3", true, 3},      {"-32768", true, -32768}, {"32767", true, 32767},
      {"32768", false, 0}, {"-32769", false, 0},     {"15.0", false, 0},
      {" 200", true, 200}, {"200 ", false, 0},       {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    std::int16_t v = 0;
    EXPECT_EQ(pc::ParseInt16(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
