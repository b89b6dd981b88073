// Turning what a terminal sends into the BIOS key codes a DOS program reads. Pure functions, kept
// apart from curses so that every mapping can be tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Keys a terminal library reports by name rather than as characters.
enum class HostKey {
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  CtrlEnd,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Enter,  // keypad Enter
  Backspace,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
};

// BIOS codes for a named key: "\0" and the scan code for extended keys. Where the terminal cannot
// tell Ctrl-End from End, endMeansCtrlEnd makes End deliver Ctrl-End.
std::string DosCodesForKey(HostKey key, bool endMeansCtrlEnd);

// Code-page-437 code for a Unicode character, 0 when the PC has none for it.
std::uint8_t UnicodeToCp437(char32_t ch);

// Decodes characters as they come from the terminal: plain characters, control characters, and
// escape sequences that the terminal library did not recognise itself (ESC [ 1 ; 5 F and rxvt's
// ESC [ 8 ^ for Ctrl-End, arrows and the editing keys in their common forms). Unknown sequences are
// dropped whole, so that their bytes do not reach the program as typing.
class InputDecoder {
 public:
  explicit InputDecoder(bool endMeansCtrlEnd = false) : endMeansCtrlEnd_(endMeansCtrlEnd) {}
  void SetEndMeansCtrlEnd(bool on) { endMeansCtrlEnd_ = on; }
  void Feed(char32_t ch);
  void FeedKey(HostKey key);
  // Nothing more is ready for now: a lone ESC is the Escape key.
  void EndOfBatch();
  // A sequence has begun and not ended; its rest may still be on the way (a read can split it).
  bool Waiting() const { return escape_; }
  // The rest of a begun sequence did not come in time: ESC and one introducer are the Escape key
  // and that character (as ESC and any other character are); a longer beginning is dropped as an
  // unknown sequence. Either way the key typed next is read as itself.
  void SequenceWaitOver();
  // For front ends: ends a batch read at time now (microseconds) as EndOfBatch does, and gives up
  // a sequence whose rest has not come within kSequenceWaitMicros of the batch that began
  // waiting. SequenceDeadline is when to end a batch again though nothing came (INT64_MAX when
  // nothing waits).
  static constexpr std::int64_t kSequenceWaitMicros = 100000;
  void EndOfBatchAt(std::int64_t now);
  std::int64_t SequenceDeadline() const { return deadline_; }
  // The codes decoded so far (and forgets them).
  std::string Take();

 private:
  void FinishSequence();
  bool endMeansCtrlEnd_;
  std::string out_;
  std::string sequence_;  // after ESC: introducer and the bytes so far
  bool escape_ = false;
  std::int64_t deadline_ = INT64_MAX;
};

}  // namespace pc
