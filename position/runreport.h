// What fixloc says beyond its screen: notes on standard error, written when the program ends
// (after the terminal is given back, so they never land in the middle of the screen), the hints
// that find the user's receiver, and the facts about the COM port's host device that the reports
// need, which only the entry file can ask the host for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixloc {

struct PortFacts {
  std::string source;  // a device path, "gpsd:HOST:PORT", "tcp:HOST:PORT", "sim..."
  bool named = false;  // a setting (FIXLOC_COMn) named it; else it is the default device
};
struct PortHost {
  PortFacts (*describe)(int port) = nullptr;
  // The lines that name the receivers this machine offers and the setting for each.
  std::vector<std::string> (*offeredReceivers)(int port) = nullptr;
};
void SetPortHost(PortHost host);
PortFacts DescribePort(int port);

// How much of a name from outside (a parameter, a device path, a setting) a note shows: a
// device's name under /dev/serial/by-id is often 90 characters.
inline constexpr std::size_t ShownNameLimit = 160;

// A line for standard error, "fixloc: " put before it, written at the program's end. Text from
// outside in it is shown escaped (pc::ShownText).
void Note(const std::string& line);
// The notes so far, taken: they are not written at the end then (tests).
std::vector<std::string> TakeNotes();

// Notes on the parameters that fixloc does not know (the run still goes on as its rules say).
void NoteUnrecognisedParameters(const std::vector<std::string>& parameters, std::uint8_t port);

// After a time-out or an open failure on a port no setting named: which receivers the machine
// offers, with the setting for each.
void NoteOfferedReceivers(int port);

// Why VHFQTH.DAT could not be written, from the run-time's I/O error number.
std::string FileErrorText(int ioError);

}  // namespace fixloc
