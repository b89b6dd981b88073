// What a gpsd client sees on its socket, reduced to what a receiver would have put on its wire.
//
// gpsd answers a watch request with JSON lines of its own (VERSION, DEVICES, WATCH, all beginning
// with "{") between the receivers' NMEA sentences. The filter drops every line that begins with
// "{" and passes everything else byte for byte, so that what remains reaches the UART as a serial
// line would have delivered it: over-long lines and garbage included, which the program has to
// cope with on a serial line anyway. It keeps no text, only where it is in the current line, so a
// line may be split across any number of reads and no line is too long for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// Asks gpsd for the receivers' NMEA sentences as they come in.
inline constexpr std::string_view kGpsdWatchRequest = "?WATCH={\"enable\":true,\"nmea\":true};\n";

class GpsdStreamFilter {
 public:
  // Filters the n bytes at data in place; returns how many of them are left, at the front.
  std::size_t Filter(std::uint8_t* data, std::size_t n);

 private:
  enum class State { kLineStart, kPassing, kSkipping };
  State state_ = State::kLineStart;
};

}  // namespace pc
