// The receiver's UTC and the station clock.
#include "position/receivertime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/machine/civiltime.h"

namespace fixloc {

namespace {

constexpr std::int64_t kDay = 8'640'000;  // hundredths

bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

int Two(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

std::string_view Fraction(std::string_view time) {
  const std::size_t point = time.find('.');
  return point == std::string_view::npos ? std::string_view{} : time.substr(point + 1);
}

}  // namespace

bool ParseTimeOfDay(std::string_view text, std::int64_t& hundredths) {
  const std::string_view whole = text.substr(0, text.find('.'));
  const std::string_view fraction = Fraction(text);
  if (whole.size() != 6 || !Digits(whole) ||
      (text.find('.') != std::string_view::npos && !Digits(fraction)))
    return false;
  const int h = Two(whole, 0), m = Two(whole, 2), s = Two(whole, 4);
  if (h > 23 || m > 59 || s > 60)
    return false;
  int cents = 0;
  for (std::size_t i = 0; i < 2; ++i)
    cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  hundredths = ((h * 60 + m) * 60 + s) * 100LL + cents;
  return true;
}

bool ParseDate(std::string_view ddmmyy, std::int64_t& days) {
  if (ddmmyy.size() != 6 || !Digits(ddmmyy))
    return false;
  const int d = Two(ddmmyy, 0), m = Two(ddmmyy, 2), y = Two(ddmmyy, 4);
  if (m < 1 || m > 12 || d < 1)
    return false;
  const pc::CivilDate date{y >= 80 ? 1900 + y : 2000 + y, m, d};
  days = pc::DaysFromCivil(date);
  // A day past the month's end comes back as another date.
  const pc::CivilDate back = pc::CivilFromDays(days);
  return back.day == d && back.month == m;
}

std::optional<ReceiverUtc> ReceiverTime(std::string_view ggaTime, const CaptureClock& clock) {
  std::int64_t timeOfDay = 0;
  if (!ParseTimeOfDay(ggaTime, timeOfDay))
    return std::nullopt;
  ReceiverUtc utc;
  std::int64_t near = clock.systemHundredths;
  std::int64_t rmcDay = 0;
  std::int64_t rmcTime = 0;
  if (ParseDate(clock.rmcDate, rmcDay) && ParseTimeOfDay(clock.rmcTime, rmcTime)) {
    near = rmcDay * kDay + rmcTime;
    utc.dateFromRmc = true;
  } else if (near < 0) {
    return std::nullopt;
  }
  const std::int64_t day = FloorDiv(near, kDay);
  utc.hundredths = day * kDay + timeOfDay;
  for (const std::int64_t other : {(day - 1) * kDay + timeOfDay, (day + 1) * kDay + timeOfDay})
    if (std::llabs(other - near) < std::llabs(utc.hundredths - near))
      utc.hundredths = other;
  return utc;
}

std::optional<double> ClockOffsetSeconds(std::string_view ggaTime, const CaptureClock& clock) {
  // The time of day against the system's, on the day nearest to it: the RMC's date is left out,
  // as a receiver that has lost count of the GPS weeks still has the second right.
  CaptureClock system = clock;
  system.rmcDate.clear();
  const std::optional<ReceiverUtc> utc = ReceiverTime(ggaTime, system);
  if (!utc)
    return std::nullopt;
  return static_cast<double>(clock.systemHundredths - utc->hundredths -
                             kSentenceLatencyHundredths) /
         100.0;
}

std::string IsoUtc(const ReceiverUtc& utc, std::string_view ggaTime) {
  // A leap second is the 60th second of the minute before, not the next day's first.
  const bool leap = ggaTime.size() >= 6 && ggaTime.substr(4, 2) == "60";
  const std::int64_t at = utc.hundredths - (leap ? 100 : 0);
  const std::int64_t day = FloorDiv(at, kDay);
  const std::int64_t seconds = (at - day * kDay) / 100;
  const pc::CivilDate date = pc::CivilFromDays(day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60 + (leap ? 1 : 0)));
  std::string iso = text;
  const std::string_view fraction = Fraction(ggaTime).substr(0, 6);
  if (!fraction.empty()) {
    iso += '.';
    iso.append(fraction);
  }
  iso += 'Z';
  return iso;
}

std::string ClockOffsetNote(double offsetSeconds) {
  if (!(std::fabs(offsetSeconds) > 1.0))
    return {};
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f", std::fabs(offsetSeconds));
  return std::string("the system clock is ") + figure + " s " +
         (offsetSeconds > 0 ? "ahead of" : "behind") +
         " the receiver's UTC; digital modes need it within a second";
}

}  // namespace fixloc
