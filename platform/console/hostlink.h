// How front ends plug into the keyboard and the speaker. Used only by platform/console; the
// programs see keyboard.h and speaker.h.
#pragma once

#include <string_view>

#include "platform/core/machine.h"

namespace pc {

// A source of key codes from the host (the terminal). It is attached to the machine as a device;
// its RunDue hands decoded keys to the keyboard with PushKeyCodes.
class KeyInput : public TimedDevice {
 public:
  // True when no more keys can come (end of input, hang-up).
  virtual bool AtEnd() const = 0;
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

}  // namespace pc
