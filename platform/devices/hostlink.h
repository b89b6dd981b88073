// How front ends plug into the keyboard and the speaker. Used only by the devices and the terminal
// front ends; the programs see keyboard.h and speaker.h.
#pragma once

#include <string_view>

#include "platform/machine/machine.h"

namespace pc {

// A source of key codes from the host (the terminal). It is attached to the machine as a device;
// its RunDue hands decoded keys to the keyboard with PushKeyCodes.
class KeyInput : public TimedDevice {
 public:
  // True when no more keys can come (end of input, hang-up).
  virtual bool AtEnd() const = 0;
  // A source that leaves typed keys at the host until the program reads one: whether some wait
  // there, and taking them into the keyboard buffer (done when the program reads or empties it).
  virtual bool KeysWaiting() const { return false; }
  virtual void TakeKeys() {}
};

// nullptr: no host keyboard (only scripted keys).
void SetKeyInput(KeyInput* input);
// Puts BIOS key codes into the keyboard buffer (an extended key is 0 and its code).
void PushKeyCodes(std::string_view codes);

// Makes tones audible. start gets the length when it is known (PlayTone) or 0 (bare Sound).
struct SpeakerSink {
  void (*start)(unsigned hz, unsigned ms) = nullptr;
  void (*stop)() = nullptr;
};
void SetSpeakerSink(SpeakerSink sink);

// Lets a front end follow the model where a cell-by-cell comparison cannot: the top row leaving
// the screen, and which cells the program wrote (also blanks, which a comparison would miss).
struct ScreenObserver {
  // The model is about to scroll up one row (row 1 is still there).
  void (*beforeScroll)() = nullptr;
  // Cells fromColumn..toColumn of the row were written or cleared; fromColumn > toColumn when the
  // cursor left the row by a line end without writing. Row 0: the whole screen was cleared.
  void (*cellsWritten)(int row, int fromColumn, int toColumn) = nullptr;
  // Text ran past column 80 of the row and goes on at the start of the next one (told just before
  // that move, which cellsWritten then reports as the cursor leaving the row).
  void (*rowWrapped)(int row) = nullptr;
};
void SetScreenObserver(ScreenObserver observer);

}  // namespace pc
