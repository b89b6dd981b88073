/*
 * Turns numbers into right-aligned text and checks text strictly before turning it into numbers.
 * Formatting expands the double to its full decimal digits and rounds on that string, so no second
 * binary rounding slips in. Both parsers walk the text by index with the same skip helpers, insist
 * on reaching its end, and store a result only on success.
 */
#include "platform/machine/numtext.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pc {
namespace {

std::string PadLeft(std::string text, int width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  return i;
}

std::size_t SkipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && IsDigit(text[i]))
    ++i;
  return i;
}

}  // namespace

std::string FormatFixed(double value, int width, int decimals) {
  if (std::isnan(value))
    return PadLeft("NaN", width);
  if (std::isinf(value))
    return PadLeft(value < 0 ? "-Inf" : "Inf", width);
  if (decimals < 0)
    decimals = 0;
  // Negative zero is not below 0 and gets no sign, while -0.04 to one decimal keeps it and gives
  // -0.0.
  const bool negative = value < 0;
  // glibc prints the exact decimal expansion of a double at this precision, so the digit after
  // the last one kept decides the rounding exactly: a 5 there is a half or more.
  static char buf[1600];
  // A double has at most 1074 digits after the point, so 1080 extra ones cut nothing off; with up
  // to 309 integer digits, the buffer has room for about 200 decimals.
  std::snprintf(buf, sizeof buf, "%.*f", decimals + 1080, std::fabs(value));
  std::string digits(buf);
  const std::size_t point = digits.find('.');
  std::string intPart = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);
  const bool roundUp = frac[static_cast<std::size_t>(decimals)] >= '5';
  std::string kept = intPart + frac.substr(0, static_cast<std::size_t>(decimals));
  if (roundUp) {
    // The carry runs through the nines: 9.96 to one decimal keeps 99, becomes 00, then 100, and
    // with the point counted from the right the text is 10.0.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0)
      kept = '1' + kept;
    else
      ++kept[static_cast<std::size_t>(i)];
  }
  const std::size_t intDigits = kept.size() - static_cast<std::size_t>(decimals);
  std::string text = negative ? "-" : "";
  text += kept.substr(0, intDigits);
  if (decimals > 0)
    text.append(".").append(kept, intDigits);
  return PadLeft(text, width);
}

std::string FormatInteger(std::int64_t value, int width) {
  return PadLeft(std::to_string(value), width);
}

bool ParseReal(std::string_view text, double& value) {
  std::size_t i = SkipBlanks(text);
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  std::size_t j = SkipDigits(text, i);
  if (j == i)
    return false;
  i = j;
  if (i < text.size() && text[i] == '.') {
    j = SkipDigits(text, i + 1);
    if (j == i + 1)
      return false;
    i = j;
  }
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    j = SkipDigits(text, i);
    if (j == i)
      return false;
    i = j;
  }
  if (i != text.size())
    return false;
  const std::string number(text.substr(start));
  errno = 0;
  const double v = std::strtod(number.c_str(), nullptr);
  // strtod may report underflow as ERANGE too; the size test lets 1E-400 through as practically 0,
  // while 1E400 fails.
  if (std::isinf(v) || (errno == ERANGE && std::fabs(v) > 1.0))
    return false;
  value = v;
  return true;
}

bool ParseInt16(std::string_view text, std::int16_t& value) {
  std::size_t i = SkipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  const std::size_t j = SkipDigits(text, i);
  if (j == i || j != text.size())
    return false;
  std::int64_t v = 0;
  for (std::size_t k = i; k < j; ++k) {
    v = v * 10 + (text[k] - '0');
    // Stopping here keeps a long digit string from overflowing v; 32768 itself passes because
    // -32768 is valid, and the range check below rejects it without the minus.
    if (v > 32768)
      return false;
  }
  if (negative)
    v = -v;
  if (v < INT16_MIN || v > INT16_MAX)
    return false;
  value = static_cast<std::int16_t>(v);
  return true;
}

}  // namespace pc
