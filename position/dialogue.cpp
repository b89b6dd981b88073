// Receiver dialogue and GGA capture.
#include "position/dialogue.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include "platform/devices/keyboard.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/civiltime.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"
#include "position/nmea.h"
#include "position/position.h"
#include "position/runreport.h"
#include "serial/comport.h"

namespace fixloc {

std::string Sentence;
std::string SentenceChecksum;
std::uint8_t AttemptCount = 0;
bool GgaCaptured = false;
CaptureClock CaptureTime;
GgaRecord CapturedGga;

namespace {

bool CharacterWaiting(std::uint8_t port) {
  return ComBufferCount(port, 'I') < InputBufferSize;
}

// The whole capture ends by this time at the latest (see CaptureLimitMs); 0 before it begins.
pc::Micros captureDeadline = 0;

// The driver's ComWaitChar waits without limit; a receiver that stops in the middle of a sentence
// must not hang the program, so the wait is bounded by the silence allowed inside a sentence and
// by the end of the capture. Returns false after the bound.
// A character already waiting is taken without a look at the clock.
bool WaitCharBounded(std::uint8_t port, std::uint8_t& c) {
  if (!CharacterWaiting(port)) {
    pc::Micros deadline = pc::Now() + pc::Micros{CharacterTimeoutMs} * 1000;
    if (captureDeadline > 0)
      deadline = std::min(deadline, captureDeadline);
    while (!CharacterWaiting(port)) {
      const pc::Micros now = pc::Now();
      if (now >= deadline)
        return false;
      pc::WaitIdle(deadline - now);
    }
  }
  c = static_cast<std::uint8_t>(ComReadChar(port));
  return true;
}

enum class Outcome { kSentence, kGivenUp, kTimedOut };

// Reads the rest of a sentence after its "$" (PacketReader) as its characters come, up to its
// end, a key press before its "*", or the time-out. A sentence that fills Sentence without a
// terminator can no longer be accepted: it is given up at once, so a receiver sending a line
// without end cannot hold the capture. `taken` counts the characters taken from the ring.
Outcome ReadSentence(std::uint8_t port, std::string& checksum, std::size_t& taken) {
  checksum.clear();
  PacketReader reader(Sentence, MaxSentenceLength);
  for (;;) {
    std::uint8_t c = 0;
    if (!WaitCharBounded(port, c))
      return Outcome::kTimedOut;
    ++taken;
    const PacketReader::Step step = reader.Take(c);
    if (step == PacketReader::Step::kGivenUp)
      return Outcome::kGivenUp;
    if (step == PacketReader::Step::kSentence) {
      checksum = reader.Checksum();
      return Outcome::kSentence;
    }
    if (reader.InBody() && pc::KeyPressed())
      return Outcome::kSentence;
  }
}

// The kinds of refusal said so far in this capture: each once, with the first sentence of its
// kind.
std::bitset<kGgaRefusalKinds> refusalsSaid;

void SayRefused(GgaRefusal refusal, const std::string& checksum) {
  const auto kind = static_cast<std::size_t>(refusal);
  if (refusalsSaid[kind])
    return;
  refusalsSaid[kind] = true;
  Note(std::string("passed over a GGA sentence with ") + GgaRefusalText(refusal) + ": " +
       pc::ShownText(Sentence + checksum, MaxSentenceLength));
}

// A sentence read to its end, through the packet check and its decoder: a GGA that passes the
// checks is the capture's (true, in CapturedGga); an RMC with a fix dates the GGA behind it; a
// GGA refused is said why. A checksum is verified when there is one; a sentence without one is
// taken as it stands.
bool TakeSentence(const std::string& checksum) {
  const SentenceKind kind = KindOf(Sentence);
  if (kind == SentenceKind::kOther || Sentence.back() != '*')
    return false;
  if (!FrameChecksOut(Sentence, checksum)) {
    if (kind == SentenceKind::kGga)
      SayRefused(GgaRefusal::kChecksum, checksum);
    return false;
  }
  NmeaRecord record = DecodeSentence(Sentence);
  if (kind == SentenceKind::kRmc) {
    if (record.rmc.valid) {
      CaptureTime.rmcDate = std::move(record.rmc.date);
      CaptureTime.rmcTime = std::move(record.rmc.time);
    }
    return false;
  }
  if (record.gga.refusal != GgaRefusal::kNone) {
    SayRefused(record.gga.refusal, checksum);
    return false;
  }
  CapturedGga = std::move(record.gga);
  return true;
}

// The machine's clock, read as DOS programs read it: the date again after the time, so that a
// midnight between the two calls cannot pair one day's date with the next day's time.
std::int64_t SystemHundredths() {
  pc::dos::DateResult date = pc::dos::GetDate();
  pc::dos::TimeResult time = pc::dos::GetTime();
  const pc::dos::DateResult again = pc::dos::GetDate();
  if (again.dl != date.dl) {
    date = again;
    time = pc::dos::GetTime();
  }
  const std::int64_t days = pc::DaysFromCivil({date.cx, date.dh, date.dl});
  return days * 8'640'000 + ((time.ch * 60 + time.cl) * 60 + time.dh) * 100LL + time.dl;
}

// One attempt's look at the input ring: every sentence that has begun among the characters
// waiting now is read (the last one to its end), until one is a GGA that passes the checks.
// What waits before a "$" is dropped. False when a sentence timed out, which ends the capture.
bool ReadWaitingSentences(std::uint8_t port) {
  const std::size_t waiting = InputBufferSize - ComBufferCount(port, 'I');
  std::string checksum;
  for (std::size_t taken = 0; taken < waiting && !pc::KeyPressed();) {
    const char first = ComReadChar(port);
    ++taken;
    if (first != '$')
      continue;
    Sentence.clear();
    Sentence.push_back('$');
    const Outcome outcome = ReadSentence(port, checksum, taken);
    if (outcome == Outcome::kTimedOut)
      return false;
    if (outcome == Outcome::kSentence && TakeSentence(checksum)) {
      CaptureTime.systemHundredths = SystemHundredths();
      GgaCaptured = true;
      SentenceChecksum = checksum;
      return true;
    }
  }
  return true;
}

// The port between a successful open and its release (0: none).
std::uint8_t openPort = 0;

// The off-command, and time for it to leave: the output ring, then the UART's shift register.
void SendOffCommand(std::uint8_t port) {
  ComWriteLine(port, GgaOffCommand);
  if (ComDrainWithin(port, OffCommandDrainMs))
    pc::Delay(2);
}

// Ended from outside while the receiver is ours: an on-command still queued is dropped, and the
// off-command goes out before the program ends.
void SwitchOffBeforeTheEnd() {
  if (openPort == 0)
    return;
  ComFlush(openPort, 'O');
  SendOffCommand(openPort);
}

// The attempt's wait: its full time, unless a GGA that passes the checks is in hand sooner.
// What comes meanwhile is read as it comes, which finds the GGA the end of the wait would have
// found, as soon as its last character is there. A receiver that talks on its own sends many
// sentences per fix; taking one per attempt would let the ring overflow into spliced sentences,
// so all that wait are read. False when a sentence timed out, which ends the capture.
bool AwaitAttempt(std::uint8_t port) {
  const pc::Micros end = pc::Now() + pc::Micros{AttemptWaitMs} * 1000;
  for (;;) {
    // The ring is read empty before the program waits, so that a block the line brings in one
    // go finds room.
    while (CharacterWaiting(port) && !GgaCaptured && pc::Now() < end) {
      if (!ReadWaitingSentences(port))
        return false;
      if (pc::KeyPressed())
        return true;
    }
    const pc::Micros now = pc::Now();
    if (GgaCaptured || now >= end || pc::KeyPressed())
      return true;
    pc::WaitIdle(end - now);
  }
}

}  // namespace

bool OpenReceiverPort(std::uint8_t port) {
  GgaCaptured = false;
  Sentence.clear();
  SentenceChecksum.clear();
  CapturedGga = {};
  while (pc::KeyPressed())
    pc::ReadKey();
  ComInitAll();
  if (!ComOpen(port, InputBufferSize, OutputBufferSize))
    return false;
  openPort = port;
  pc::SetTerminationHook(SwitchOffBeforeTheEnd);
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
  refusalsSaid.reset();
  CaptureTime = {};
  captureDeadline = pc::Now() + pc::Micros{CaptureLimitMs} * 1000;
  bool goOn = true;
  do {
    ComWriteLine(port, GgaOnCommand);
    ++AttemptCount;
    Sentence.clear();
    goOn = AwaitAttempt(port);
  } while (goOn && !pc::KeyPressed() && !GgaCaptured && AttemptCount < MaxAttempts &&
           pc::Now() < captureDeadline);
  captureDeadline = 0;
  if (!goOn)
    GgaCaptured = false;
  return GgaCaptured;
}

void ReleaseReceiver(std::uint8_t port) {
  SendOffCommand(port);
  ComClose(port);
  openPort = 0;
  pc::SetTerminationHook(nullptr);
}

}  // namespace fixloc
