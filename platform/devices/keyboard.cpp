#include "platform/devices/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "platform/devices/hostlink.h"
#include "platform/devices/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

std::deque<std::uint8_t>& Buffer() {
  static std::deque<std::uint8_t> buffer;
  return buffer;
}

// Keys scripted by tests, each batch due at its machine time. A device, so that the virtual clock
// jumps to the next batch while the program waits for a key.
class ScriptedKeys : public TimedDevice {
 public:
  void Add(std::string_view codes, Micros at) {
    if (at <= Now()) {
      PushKeyCodes(codes);
      return;
    }
    pending_[at] += std::string(codes);
    AttachDevice(this);
  }
  bool Pending() const { return !pending_.empty(); }
  Micros NextDue() const override { return pending_.empty() ? kNever : pending_.begin()->first; }
  void RunDue(Micros now) override {
    while (!pending_.empty() && pending_.begin()->first <= now) {
      PushKeyCodes(pending_.begin()->second);
      pending_.erase(pending_.begin());
    }
  }

 private:
  std::map<Micros, std::string> pending_;

 public:
  void Clear() {
    pending_.clear();
    ScheduleChanged(this);
  }
};

ScriptedKeys& Script() {
  static ScriptedKeys script;
  return script;
}

KeyInput* hostInput = nullptr;
bool scriptedOnly = false;
constexpr Micros kHostLookMicros = 1000;

bool SourcesExhausted() {
  if (Script().Pending())
    return false;
  if (scriptedOnly || hostInput == nullptr)
    return true;
  return hostInput->AtEnd();
}

// A ReadKey that no key can ever satisfy: on the virtual clock a faulty test, in the program the
// end of the user's input, which is the terminal going away: a hang-up. Neither may hang.
[[noreturn]] void NoKeyCanCome() {
  if (IsVirtualClock()) {
    std::fprintf(stderr, "keyboard: ReadKey with no key left to come\n");
    std::abort();
  }
  HangUp();
}

// Keys typed at the host that the buffer has not taken yet (they count as waiting).
bool HostKeysWaiting() {
  return hostInput != nullptr && hostInput->KeysWaiting();
}

// The program reads or empties the buffer: keys left at the host come in first.
void TakeHostKeys() {
  if (HostKeysWaiting()) {
    hostInput->TakeKeys();
    ScheduleChanged(hostInput);  // a key sequence begun there has its deadline
  }
}

bool IsEchoable(std::uint8_t code) {
  return code >= 32 && code != 127;
}

}  // namespace

void SetKeyInput(KeyInput* input) {
  if (hostInput != nullptr)
    DetachDevice(hostInput);
  hostInput = input;
  scriptedOnly = false;
  if (hostInput != nullptr)
    AttachDevice(hostInput);
}

void PushKeyCodes(std::string_view codes) {
  for (const char ch : codes)
    Buffer().push_back(static_cast<std::uint8_t>(ch));
}

namespace {
constexpr int kCallsBetweenClockReads = 64;
int callsSinceClockRead = 0;
}  // namespace

bool KeyPressed() {
  HaltIfTerminationRequested();
  if (Buffer().empty() && !HostKeysWaiting()) {
    // Looks at what the terminal has ready, without blocking; a program that polls in a tight
    // loop (a character at a time) gets that look at most once a millisecond, and in between
    // only what is due. A wait of the machine's that has just ended has looked already. The
    // time is the machine's last reading (RecentNow: fresh at each wake-up and each due event),
    // not the host's clock for each call; every 64th call reads the clock, so that a loop that
    // never waits still gets its looks.
    Micros now = RecentNow();
    if (++callsSinceClockRead >= kCallsBetweenClockReads) {
      callsSinceClockRead = 0;
      now = Now();
    }
    const Micros looked = LastHostLook();
    // Compared without subtracting the look time, which starts as the most negative time.
    if (looked <= now - kHostLookMicros || now < looked)
      WaitIdle(0);
    else
      RunDueEvents();
  }
  return !Buffer().empty() || HostKeysWaiting();
}

std::uint8_t ReadKey() {
  while (Buffer().empty()) {
    RunDueEvents();
    TakeHostKeys();
    if (!Buffer().empty())
      break;
    if (SourcesExhausted())
      NoKeyCanCome();
    WaitIdle();
  }
  const std::uint8_t code = Buffer().front();
  Buffer().pop_front();
  return code;
}

void FlushKeyboard() {
  if (hostInput != nullptr)
    WaitIdle(0);  // keys typed but not yet taken from the terminal are discarded too
  else
    RunDueEvents();
  TakeHostKeys();
  Buffer().clear();
}

bool WaitForKey() {
  while (Buffer().empty() && !HostKeysWaiting()) {
    RunDueEvents();
    if (!Buffer().empty() || HostKeysWaiting())
      break;
    if (SourcesExhausted())
      return false;
    WaitIdle();
  }
  return true;
}

bool KeyboardAtEnd() {
  RunDueEvents();
  return Buffer().empty() && !HostKeysWaiting() && SourcesExhausted();
}

std::string ReadLine(std::size_t maxLength) {
  std::string line;
  for (;;) {
    const std::uint8_t code = ReadKey();
    if (code == 13 || code == 10) {
      WriteLineEnd();
      return line;
    }
    if (code == 0) {
      ReadKey();  // an extended key has no place in a line
      continue;
    }
    if (code == 8) {
      if (!line.empty()) {
        line.pop_back();
        WriteText("\b \b");
      }
      continue;
    }
    if (IsEchoable(code) && line.size() < maxLength) {
      line += static_cast<char>(code);
      WriteText(std::string_view(line).substr(line.size() - 1));
    }
  }
}

void ScriptKeys(std::string_view codes, std::int64_t atMicros) {
  Script().Add(codes, atMicros);
}

void ResetKeyboard() {
  Buffer().clear();
  Script().Clear();
  scriptedOnly = false;
}

void UseScriptedKeyboard() {
  SetKeyInput(nullptr);
  scriptedOnly = true;
}

}  // namespace pc
