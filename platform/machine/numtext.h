// Numbers as text, the way the Pascal-style run-time writes and reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Fixed-point text: a minus sign for negative values, the integer digits (a single 0 below 1), a
// point and exactly `decimals` digits when decimals > 0; rounded to the last digit written, exact
// halves away from zero; right-aligned with blanks to `width`, a longer text written whole.
// NaN and infinities are written as "NaN", "Inf" or "-Inf" (callers keep them off the screen).
std::string FormatFixed(double value, int width, int decimals);
// An integer the same way, without point or decimals.
std::string FormatInteger(std::int64_t value, int width);

// Real: leading blanks skipped, then an optional sign, digits, an optional point followed by
// digits, an optional exponent (E or e, optional sign, digits). Nothing else may follow, trailing
// blanks included; empty text fails; a value beyond the range of double fails.
bool ParseReal(std::string_view text, double& value);
// Integer: leading blanks skipped, optional sign, digits; fails outside the signed 16-bit range.
bool ParseInt16(std::string_view text, std::int16_t& value);

}  // namespace pc
