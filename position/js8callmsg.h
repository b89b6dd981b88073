// JS8Call's API as far as fixloc speaks it: JSON objects, one a line, over TCP. fixloc sends
// {"type":"STATION.SET_GRID","value":GRID,"params":{"_ID":N}} and reads the answer,
// {"type":"STATION.GRID","value":GRID,"params":{"_ID":N}}: the grid JS8Call uses after the
// request, the old one when its AutoGrid setting is off. JS8Call echoes the _ID of a request in
// its answer, and sends other messages of its own (STATION.STATUS, RIG.FREQ, RX.*) between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fixloc::js8call {

inline constexpr const char* kSetGrid = "STATION.SET_GRID";
inline constexpr const char* kGrid = "STATION.GRID";
inline constexpr const char* kApiError = "API.ERROR";

// The request, with its line end.
std::string BuildSetGrid(std::string_view grid, std::int64_t id);

// What fixloc reads of a message: its type and value when they are strings, and the _ID of its
// params when it is an integer (or a string of one, as in JS8Call's own messages).
struct Message {
  std::string type;
  std::string value;
  std::optional<std::int64_t> id;
};

// Reads one line (without its line end); false when it is not a JSON object (or is nested
// deeper than a message of the API ever is).
bool ReadMessage(std::string_view line, Message& message);

}  // namespace fixloc::js8call
