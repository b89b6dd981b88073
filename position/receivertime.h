// The receiver's UTC from its sentences (GGA's time of day, RMC's date when the receiver sends
// one), and the station's clock against it: digital modes need the station clock within about a
// second of UTC, and a portable station often has no other time than its receiver's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fixloc {

// What the capture saw beside the GGA.
struct CaptureClock {
  // The machine's clock (DOS's date and time, kept in UTC) when the GGA's last character came, in
  // hundredths of a second since 1970-01-01; -1 when it was not read.
  std::int64_t systemHundredths = -1;
  // Date (ddmmyy) and time of the last RMC with a fix read before the GGA; empty when none came.
  std::string rmcDate;
  std::string rmcTime;
};

// A sentence leaves the receiver 0.1 to 0.5 s after the second it is stamped with: the middle is
// taken off the difference.
inline constexpr std::int64_t kSentenceLatencyHundredths = 30;

// hhmmss with any decimals (hundredths kept, the rest dropped), a time of day; false for anything
// else (an empty field, hours from 24, minutes or seconds from 60, a leap second's 60 aside).
bool ParseTimeOfDay(std::string_view text, std::int64_t& hundredths);
// ddmmyy as days since 1970-01-01 (yy 80 to 99 is 19yy, else 20yy); false when it is no date.
bool ParseDate(std::string_view ddmmyy, std::int64_t& days);

struct ReceiverUtc {
  std::int64_t hundredths = 0;  // since 1970-01-01
  bool dateFromRmc = false;     // else the system's date
};
// The GGA's time of day on the day that puts it nearest to the RMC's moment (when one came) or
// else to the system's: a sentence of 23:59:59.8 read at 00:00:00.3 is of the day before.
// Nothing when the GGA has no time, or there is neither an RMC nor a system time.
std::optional<ReceiverUtc> ReceiverTime(std::string_view ggaTime, const CaptureClock& clock);

// Seconds the system clock is ahead of the receiver's UTC (behind: negative), the sentence's
// latency allowed for, within half a day: the GGA's time of day on the day nearest to the system's
// (not the RMC's date, which a receiver that has lost count of the GPS weeks gets wrong); nothing
// when either time is unknown.
std::optional<double> ClockOffsetSeconds(std::string_view ggaTime, const CaptureClock& clock);

// "2027-01-05T12:00:00.50Z", the seconds' decimals as the GGA wrote them.
std::string IsoUtc(const ReceiverUtc& utc, std::string_view ggaTime);

// The line for standard error when the system clock is more than a second off; "" within it.
std::string ClockOffsetNote(double offsetSeconds);

}  // namespace fixloc
