// The conversation with the receiver: open the port, drop stale input, switch the GGA report on,
// capture one GGA sentence, switch it off and close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "position/nmea.h"
#include "position/position.h"
#include "position/receivertime.h"

namespace fixloc {

inline constexpr std::uint16_t InputBufferSize = 256;
inline constexpr std::uint16_t OutputBufferSize = 256;
inline constexpr const char* GgaOnCommand = "$PMGLI,00,B00,1,A,02";
inline constexpr const char* GgaOffCommand = "$PMGLI,00,B00,0,A,02";
inline constexpr int MaxAttempts = 50;
inline constexpr std::uint32_t AttemptWaitMs = 150;
inline constexpr std::size_t MaxSentenceLength = 255;
// Longest silence tolerated inside a sentence (its checksum included) before giving up.
inline constexpr std::uint32_t CharacterTimeoutMs = 2000;
// Longest a capture may last: the attempts' own waits and 4 s for reading what the receiver sent.
// A receiver that talks without end (or sends lines too long to be accepted) gives up no sooner
// than a silent one plus that.
inline constexpr std::uint32_t CaptureLimitMs = MaxAttempts * AttemptWaitMs + 4000;

// Longest the off-command may take to leave: its line time at 9600 baud (22 characters, 23 ms)
// and 50 ms. Neither a key nor a request to end cuts it short: a receiver left reporting would
// keep reporting after the program has gone.
inline constexpr std::uint32_t OffCommandDrainMs = 73;

// The captured sentence, from its "$" up to and including the "*" (checksum not included).
extern std::string Sentence;
// The two checksum characters that followed the captured sentence's "*".
extern std::string SentenceChecksum;
extern std::uint8_t AttemptCount;
extern bool GgaCaptured;
// The machine's clock when the GGA came, and the RMC before it (receivertime.h).
extern CaptureClock CaptureTime;
// The captured GGA as its decoder read it (nmea.h): Sentence's fields, once.
extern GgaRecord CapturedGga;

bool OpenReceiverPort(std::uint8_t port);
// True when the input buffer was found empty; false when a key press ended the discarding.
bool DiscardStaleInput(std::uint8_t port);
// True when a GGA sentence with a fix was captured into Sentence: its checksum, when one follows
// the "*" (a line end right after it says there is none), two hex digits that match. Each
// attempt reads every sentence waiting in the input ring, the first acceptable GGA ends the
// capture; a sentence of MaxSentenceLength characters without a terminator is given up.
bool CaptureGga(std::uint8_t port);
// Sends the off-command, lets it leave (OffCommandDrainMs at most, a waiting key or not) and
// closes the port. From OpenReceiverPort to here, a request to end the program from outside (the
// run-time's termination hook) sends the off-command the same way before the program ends.
void ReleaseReceiver(std::uint8_t port);

}  // namespace fixloc
