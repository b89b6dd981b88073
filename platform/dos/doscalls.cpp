// The small INT 21h calls: the current drive, the date and time, interrupt vectors, parsing a file
// name, terminating.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/civiltime.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace pc::dos {
namespace internal {

std::string ReadAsciz(FarPtr text, std::size_t max) {
  std::string s;
  std::uint32_t a = LinearAddress(text);
  while (s.size() < max && a < kMemorySize) {
    const std::uint8_t c = ReadByte(a++);
    if (c == 0)
      break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

}  // namespace internal

// INT 21h function 19h: get the current drive.
std::uint8_t GetCurrentDrive() {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::GetCurrentDrive, code))
    return static_cast<std::uint8_t>(code);
  return internal::kCurrentDrive;  // C:, the host's current directory
}

// INT 21h function 2Ah: get the date.
DateResult GetDate() {
  const std::int64_t days = UtcMicros() / 86'400'000'000;
  const CivilDate date = CivilFromDays(days);
  // 1970-01-01 was a Thursday.
  return {static_cast<std::uint16_t>(date.year), static_cast<std::uint8_t>(date.month),
          static_cast<std::uint8_t>(date.day), static_cast<std::uint8_t>((days + 4) % 7)};
}

// INT 21h function 2Ch: get the time, to hundredths of a second.
TimeResult GetTime() {
  const std::int64_t hundredths = UtcMicros() / 10'000 % 8'640'000;
  return {static_cast<std::uint8_t>(hundredths / 360'000),
          static_cast<std::uint8_t>(hundredths / 6'000 % 60),
          static_cast<std::uint8_t>(hundredths / 100 % 60),
          static_cast<std::uint8_t>(hundredths % 100)};
}

// INT 21h function 25h: set an interrupt vector.
void SetInterruptVector(std::uint8_t number, CodeAddress handler) {
  SetVector(number, handler);
}

// INT 21h function 35h: get an interrupt vector.
CodeAddress GetInterruptVector(std::uint8_t number) {
  return GetVector(number);
}

// INT 21h function 29h: parse a file name into an unopened FCB.
ParseResult ParseFileName(std::uint8_t options, FarPtr text, FarPtr fcb) {
  std::uint16_t code = 0;
  if (internal::TakeFault(Service::ParseFileName, code))
    return ParseResult{0xFF, text};
  const std::uint32_t f = LinearAddress(fcb);
  if ((options & 0x02) == 0)
    WriteByte(f, 0);
  if ((options & 0x04) == 0)
    std::memset(MemoryAt(f + 1), ' ', 8);
  if ((options & 0x08) == 0)
    std::memset(MemoryAt(f + 9), ' ', 3);
  std::memset(MemoryAt(f + 12), 0, 4);

  std::uint32_t a = LinearAddress(text);
  auto peek = [&](std::uint32_t ahead = 0) { return static_cast<char>(ReadByte(a + ahead)); };
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto isTerminator = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(" .\"/\\[]:<|>+=;,", c) != nullptr;
  };
  while (isBlank(peek()))
    ++a;
  if ((options & 0x01) != 0 && peek() != '\0' && std::strchr(":<|>+=;,", peek()) != nullptr) {
    ++a;
    while (isBlank(peek()))
      ++a;
  }
  std::uint8_t result = 0;
  if (std::isalpha(static_cast<unsigned char>(peek())) && peek(1) == ':') {
    const auto drive = static_cast<std::uint8_t>(std::toupper(peek()) - 'A' + 1);
    WriteByte(f, drive);
    if (drive != internal::kCurrentDrive + 1)
      result = 0xFF;
    a += 2;
  }
  bool wildcard = false;
  auto field = [&](std::uint32_t at, int width) {
    int i = 0;
    bool any = false;
    while (!isTerminator(peek())) {
      char c = peek();
      ++a;
      if (i >= width)
        continue;  // DOS drops what is beyond the field
      if (!any) {
        std::memset(MemoryAt(at), ' ', static_cast<std::size_t>(width));
        any = true;
      }
      if (c == '*') {
        while (i < width)
          WriteByte(at + static_cast<std::uint32_t>(i++), '?');
        wildcard = true;
        continue;
      }
      if (c == '?')
        wildcard = true;
      WriteByte(at + static_cast<std::uint32_t>(i++),
                static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    }
  };
  field(f + 1, 8);
  if (peek() == '.') {
    ++a;
    field(f + 9, 3);
  }
  if (result == 0 && wildcard)
    result = 1;
  const auto linear = a;
  return ParseResult{
      result, FarPtr{static_cast<std::uint16_t>(text.offset + (linear - LinearAddress(text))),
                     text.segment}};
}

// INT 21h function 4Ch: terminate with an exit code.
void TerminateWithCode(std::uint8_t exitCode) {
  ReleaseTerminal();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace pc::dos
