#include "plan/utctime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/machine/civiltime.h"

namespace lunecho::plan {
namespace {

// Fits every day because POSIX time does not count leap seconds; ParseUtc accordingly refuses
// second 60.
constexpr double kDayS = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back (the machine's
// calendar, platform/machine/civiltime.h).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  return pc::DaysFromCivil({static_cast<int>(y), m, d});
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(std::int64_t z) {
  const pc::CivilDate date = pc::CivilFromDays(z);
  return {date.year, date.month, date.day};
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table and must be 1 to 12; ParseUtc tests it first in the same
  // condition.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits.
bool Digits(std::string_view& text, int count, int& value) {
  if (static_cast<int>(text.size()) < count)
    return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
    value = value * 10 + (text[i] - '0');
  }
  // Text is consumed only on success, but value may have changed on failure.
  text.remove_prefix(count);
  return true;
}

// In the basic form this consumes nothing and succeeds; a stray separator then fails at the next
// Digits.
bool Skip(std::string_view& text, char c, bool extended) {
  if (!extended)
    return true;
  if (text.empty() || text.front() != c)
    return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<double> ParseUtc(std::string_view text) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  if (!Digits(text, 4, year))
    return std::nullopt;
  // The character after the year settles the form for the whole text, so "2027-0114" and
  // "2027-01-14T2013" are refused.
  const bool extended = !text.empty() && text.front() == '-';
  if (!Skip(text, '-', extended) || !Digits(text, 2, month) || !Skip(text, '-', extended) ||
      !Digits(text, 2, day))
    return std::nullopt;
  if (!text.empty() && (text.front() == 'T' || text.front() == 't' || text.front() == ' ')) {
    text.remove_prefix(1);
    if (!Digits(text, 2, hour) || !Skip(text, ':', extended) || !Digits(text, 2, minute))
      return std::nullopt;
    // Seconds are optional. Without separators only a digit announces them; a sign or Z is left
    // for the offset below.
    if (!text.empty() &&
        (extended ? text.front() == ':' : std::isdigit(static_cast<unsigned char>(text.front())))) {
      Skip(text, ':', extended);
      if (!Digits(text, 2, second))
        return std::nullopt;
      if (!text.empty() && (text.front() == '.' || text.front() == ',')) {
        text.remove_prefix(1);
        double scale = 0.1;
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
          return std::nullopt;
        while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
          fraction += (text.front() - '0') * scale;
          scale /= 10;
          text.remove_prefix(1);
        }
      }
    }
  }
  int offsetMinutes = 0;
  if (text == "Z" || text == "z") {
    text.remove_prefix(1);
  } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int offsetHours, offsetMins = 0;
    if (!Digits(text, 2, offsetHours))
      return std::nullopt;
    if (!text.empty() && (!Skip(text, ':', extended) || !Digits(text, 2, offsetMins)))
      return std::nullopt;
    if (offsetHours > 14 || offsetMins > 59)
      return std::nullopt;
    offsetMinutes = sign * (offsetHours * 60 + offsetMins);
  }
  if (!text.empty() || year < FirstYear || year > LastYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // The offset is subtracted, as it says how far local time is ahead: 20:13+02:00 is 18:13 UTC.
  return static_cast<double>(DaysFromCivil(year, month, day)) * kDayS + hour * 3600.0 +
         minute * 60.0 + second + fraction - offsetMinutes * 60.0;
}

double DayStart(double utcSeconds) {
  return std::floor(utcSeconds / kDayS) * kDayS;
}

int YearOf(double utcSeconds) {
  return static_cast<int>(
      CivilFromDays(static_cast<std::int64_t>(std::floor(utcSeconds / kDayS))).year);
}

std::string IsoUtc(double utcSeconds) {
  // Rounded before the split, so 23:59:59.6 carries into 00:00:00 of the next day.
  const auto whole = static_cast<long long>(std::llround(utcSeconds));
  // Integer division cuts toward zero, so negative values are rounded down by hand: -1 gives day
  // -1 and second 86399, hence 1969-12-31T23:59:59Z.
  const long long days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
  const long long inDay = whole - days * 86400;
  const Civil date = CivilFromDays(days);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ",
                static_cast<long long>(date.year), date.month, date.day, inDay / 3600,
                inDay / 60 % 60, inDay % 60);
  return buffer;
}

std::string IsoDate(double utcSeconds) {
  const Civil date = CivilFromDays(static_cast<std::int64_t>(std::floor(utcSeconds / kDayS)));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                date.month, date.day);
  return buffer;
}

std::string ClockMinutes(double utcSeconds, double dayStart) {
  // Rounded to the minute, but a time in the day's last half minute stays in its day: 23:59, not
  // 24:00.
  const long long minutes = std::min(std::llround((utcSeconds - dayStart) / 60), 24LL * 60 - 1);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", minutes / 60, minutes % 60);
  return buffer;
}

}  // namespace lunecho::plan
