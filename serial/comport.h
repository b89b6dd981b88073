// Interrupt-driven COM1-COM4 driver: per-port input and output rings filled and emptied by one
// interrupt handler, with optional RTS/CTS and XON/XOFF flow control.
//
// Every operation but ComInitAll takes the port number (1..4) first. Apart from ComInitAll,
// ComPresent and ComOpen, an operation on a bad or closed port does nothing and answers 0.
// Letters (which, parity) are taken in either case. Characters are code-page bytes; they are
// compared and stored as unsigned 8-bit values.
#pragma once

#include <cstdint>
#include <string_view>

namespace fixloc {

inline constexpr std::uint8_t PortCount = 4;

// Resets the state of all four ports and writes 0 to every port's MCR. Call once, first.
void ComInitAll();
// True when a UART answers the loopback probe at the port's base address.
bool ComPresent(std::uint8_t port);
// Allocates the rings, hooks the port's interrupt line (once per line), IER := 0x0D.
// False, changing nothing, for a bad port, an open one, no UART, sizes below 2 or no memory.
bool ComOpen(std::uint8_t port, std::uint16_t inSize, std::uint16_t outSize);
// Speed and format; DTR, RTS and OUT2 on; both rings emptied.
void ComSetup(std::uint8_t port, std::int32_t baud, std::uint8_t dataBits, char parity,
              std::uint8_t stopBits);
void ComRtsFlow(std::uint8_t port, bool enable, std::uint16_t lowMark, std::uint16_t highMark);
void ComCtsFlow(std::uint8_t port, bool enable);
void ComXonXoff(std::uint8_t port, bool enable, char xonChar, char xoffChar);
// which: 'I' input, 'O' output, 'B' both.
void ComFlush(std::uint8_t port, char which);
// which 'I': free room in the input ring (a full ring answers 0). Other letters answer 0.
std::uint16_t ComBufferCount(std::uint8_t port, char which);
// Next received character, or 0 when none waits.
char ComReadChar(std::uint8_t port);
// Next received character, waiting for it without limit.
char ComWaitChar(std::uint8_t port);
// Queues ch, waiting while the output ring is full.
void ComWriteChar(std::uint8_t port, char ch);
// Queues the first 80 characters of text, then CR and LF.
void ComWriteLine(std::uint8_t port, std::string_view text);
// Waits until the output ring has been handed to the UART, or a key waits (left unread).
void ComDrain(std::uint8_t port);
// Waits as ComDrain does, but regardless of keys and for at most limitMs: for what must reach the
// far end even after a key or a request to end. True when the ring was handed to the UART.
bool ComDrainWithin(std::uint8_t port, std::uint32_t limitMs);
void ComClose(std::uint8_t port);

// The handler on vectors 0x0B/0x0C; serves every pending cause on every open port, one EOI.
void ComInterruptHandler();

// Driver state as tests inspect it (a copy).
struct ComPortState {
  bool open;
  std::uint16_t inWriteIndex, outWriteIndex, inReadIndex, outReadIndex;
  std::uint16_t inSize, outSize, lowMark, highMark;
  std::uint8_t xonChar, xoffChar, portStatus, portOptions;
};
ComPortState ComGetState(std::uint8_t port);

// PortStatus bits.
inline constexpr std::uint8_t InEmpty = 0x01;
inline constexpr std::uint8_t InFull = 0x02;
inline constexpr std::uint8_t OutEmpty = 0x04;
inline constexpr std::uint8_t OutFull = 0x08;
inline constexpr std::uint8_t CtsHold = 0x40;
inline constexpr std::uint8_t XoffHold = 0x80;
// PortOptions bits.
inline constexpr std::uint8_t RtsFlow = 0x01;
inline constexpr std::uint8_t CtsFlow = 0x02;
inline constexpr std::uint8_t XonXoff = 0x04;

}  // namespace fixloc
