// Receiver dialogue and GGA capture.
#include "position/dialogue.h"

#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "position/position.h"
#include "serial/comport.h"

namespace fixloc {

std::string Sentence;
std::uint8_t AttemptCount = 0;
bool GgaCaptured = false;

namespace {

constexpr char CR = 13;

bool CharacterWaiting(std::uint8_t port) {
  return ComBufferCount(port, 'I') < InputBufferSize;
}

// The driver's ComWaitChar waits without limit; a receiver that stops in the middle of a sentence
// must not hang the program, so the wait is bounded. Returns false after the bound.
bool WaitCharBounded(std::uint8_t port, std::uint8_t& c) {
  const pc::Micros deadline = pc::Now() + pc::Micros{CharacterTimeoutMs} * 1000;
  while (!CharacterWaiting(port)) {
    const pc::Micros now = pc::Now();
    if (now >= deadline)
      return false;
    pc::WaitIdle(deadline - now);
  }
  c = static_cast<std::uint8_t>(ComReadChar(port));
  return true;
}

void Append(char c) {
  if (Sentence.size() < MaxSentenceLength)
    Sentence += c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

enum class Outcome { kSentence, kTimedOut };

// Reads the rest of a sentence after its "$": up to a terminator or a key press, then, after a
// "*", the two checksum characters.
Outcome ReadSentence(std::uint8_t port, std::string& checksum) {
  checksum.clear();
  bool terminator = false;
  do {
    std::uint8_t c = 0;
    if (!WaitCharBounded(port, c))
      return Outcome::kTimedOut;
    if (c != 0)
      Append(static_cast<char>(c));
    terminator = c == CR || c == '*';
  } while (!pc::KeyPressed() && !terminator);
  if (Sentence.empty() || Sentence.back() != '*')
    return Outcome::kSentence;
  while (checksum.size() < 2) {
    std::uint8_t c = 0;
    if (!WaitCharBounded(port, c))
      return Outcome::kTimedOut;
    checksum += static_cast<char>(c);
  }
  return Outcome::kSentence;
}

}  // namespace

bool IsGgaAddress(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return s.size() >= 7 && s[0] == '$' && upper(s[1]) && upper(s[2]) && s.substr(3, 4) == "GGA,";
}

bool ChecksumMatches(std::string_view sentence, std::string_view hexDigits) {
  if (sentence.size() < 2 || sentence.front() != '$' || sentence.back() != '*' ||
      hexDigits.size() != 2)
    return false;
  const int high = HexValue(hexDigits[0]);
  const int low = HexValue(hexDigits[1]);
  if (high < 0 || low < 0)
    return false;
  unsigned sum = 0;
  for (const char c : sentence.substr(1, sentence.size() - 2))
    sum ^= static_cast<unsigned char>(c);
  return sum == static_cast<unsigned>(high * 16 + low);
}

bool OpenReceiverPort(std::uint8_t port) {
  GgaCaptured = false;
  Sentence.clear();
  while (pc::KeyPressed())
    pc::ReadKey();
  ComInitAll();
  if (!ComOpen(port, InputBufferSize, OutputBufferSize))
    return false;
  ComSetup(port, 9600, 8, 'N', 1);
  ComRtsFlow(port, false, 10, 10);
  ComCtsFlow(port, false);
  ComXonXoff(port, false, 0x11, 0x13);
  return true;
}

bool DiscardStaleInput(std::uint8_t port) {
  for (;;) {
    const bool empty = !CharacterWaiting(port);
    if (!empty)
      ComReadChar(port);
    if (empty || pc::KeyPressed())
      return empty;
  }
}

bool CaptureGga(std::uint8_t port) {
  std::string checksum;
  do {
    ComWriteLine(port, GgaOnCommand);
    ++AttemptCount;
    Sentence.clear();
    pc::Delay(AttemptWaitMs);
    if (CharacterWaiting(port)) {
      // A receiver that talks on its own sends a burst of sentences every second, far more than
      // one character per attempt: looking at a single character per attempt would almost never
      // meet a "$" and let the buffer overflow into spliced sentences. Drop what waits up to the
      // next "$" instead, so every attempt starts on a sentence boundary.
      char first = ComReadChar(port);
      while (first != '$' && CharacterWaiting(port) && !pc::KeyPressed())
        first = ComReadChar(port);
      if (first == '$') {
        Sentence.push_back('$');  // Sentence is empty here
        if (ReadSentence(port, checksum) == Outcome::kTimedOut) {
          GgaCaptured = false;
          return false;
        }
      }
      GgaCaptured = IsGgaAddress(Sentence) && Sentence.back() == '*' &&
                    ChecksumMatches(Sentence, checksum) && GgaHasFix(Sentence);
    }
  } while (!pc::KeyPressed() && !GgaCaptured && AttemptCount < MaxAttempts);
  return GgaCaptured;
}

void ReleaseReceiver(std::uint8_t port) {
  ComWriteLine(port, GgaOffCommand);
  ComDrain(port);
  ComClose(port);
}

}  // namespace fixloc
