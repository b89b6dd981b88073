// The locator handed to a running JS8Call over its TCP API (js8callmsg.h): fixloc connects to
// the API's address, sends STATION.SET_GRID with the locator and reads lines until JS8Call's
// STATION.GRID answer to that request (its _ID) comes: the grid JS8Call uses after it. That
// grid is the locator when JS8Call took it; with its AutoGrid setting off it is the old one.
// Every step is bounded: the connect, the answer, the length of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fixloc {

inline constexpr const char* DefaultJs8CallAddress = "127.0.0.1:2442";
// Longest the connect may take; on this machine a JS8Call that is not running refuses at once.
inline constexpr std::uint32_t Js8CallConnectMs = 2000;
// Longest the answer may take after the connection is made (JS8Call answers within a millisecond).
inline constexpr std::uint32_t Js8CallAnswerMs = 3000;
// JS8Call's longest messages (an RX.ACTIVITY with its text) are well within this; a longer line
// is not JS8Call's API.
inline constexpr std::size_t Js8CallLineLimit = 16 * 1024;
// How much of what JS8Call sends is shown at most.
inline constexpr std::size_t kShownJs8CallGridLimit = 12;
inline constexpr std::size_t kShownJs8CallLineLimit = 24;

struct Js8CallOutcome {
  enum Kind {
    kTaken,          // its answer holds the grid sent
    kNotTaken,       // its answer holds another grid (AutoGrid off)
    kNoAnswer,       // sent, but no answer within Js8CallAnswerMs
    kEndedByKey,     // a key ended the wait
    kCannotConnect,  // no connection (refused, unreachable, no answer to the connect)
    kClosed,         // the connection ended before the answer
    kNotItsApi,      // it sent what is not JS8Call's API (not JSON, a line without end, an error)
  };
  Kind kind = kCannotConnect;
  std::string grid;    // kNotTaken: the grid it uses; kNotItsApi: what it sent
  std::string reason;  // kCannotConnect, kClosed: the host's reason
};

// Connects to JS8Call at `address` (HOST:PORT) and hands it `grid`; a key ends the wait (it stays
// unread).
Js8CallOutcome HandGridToJs8Call(const std::string& address, const std::string& grid);

// The outcome in the words the screen shows: one line, or two for a JS8Call that did not take
// the grid (the second says which setting lets it).
std::string Js8CallText(const Js8CallOutcome& outcome, const std::string& grid,
                        const std::string& address, std::string* secondLine = nullptr);

}  // namespace fixloc
