// Moments of UTC as the plan reads and writes them: ISO 8601 text and POSIX seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lunecho::plan {

// The years the plan's moon serves (ERFA's eraMoon98 is made for 1900 to 2100).
inline constexpr int FirstYear = 1900;
inline constexpr int LastYear = 2099;

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" (a blank instead of the T, seconds
// with a fraction, and the basic forms without separators are also taken), followed by "Z",
// "+HH:MM", "-HH:MM" or nothing (UTC). Gives POSIX seconds, or nothing for any other text, a date
// that does not exist or a year outside FirstYear to LastYear.
std::optional<double> ParseUtc(std::string_view text);

// The midnight (00:00 UTC) that begins the day holding the moment.
double DayStart(double utcSeconds);

int YearOf(double utcSeconds);

// "2027-01-14T20:13:27Z", to the nearest second.
std::string IsoUtc(double utcSeconds);
// "2027-01-14".
std::string IsoDate(double utcSeconds);
// "20:13", to the nearest minute (a moment in the last half minute of a day gives "24:00").
std::string ClockMinutes(double utcSeconds, double dayStart);

}  // namespace lunecho::plan
