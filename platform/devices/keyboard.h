// The keyboard as the run-time library gives it to a DOS program.
//
// Key codes follow the BIOS: an ordinary key is its character code; an extended key is delivered
// as 0 followed by its scan code (72 Up, 80 Down, 75 Left, 77 Right, 117 Ctrl-End).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// KeyPressed: a key waits in the buffer, or typed at the host and not yet taken (runs due events
// first; never blocks; the terminal itself is looked at no more than once a millisecond).
bool KeyPressed();
// ReadKey: the next code, waiting (blocking in the kernel) until one is there.
std::uint8_t ReadKey();
// Empties the keyboard buffer.
void FlushKeyboard();
// Waits until a key is waiting or the keyboard has reached its end (no terminal, end of input).
// Returns false when no key can ever come.
bool WaitForKey();
// True when the keyboard can deliver no more keys (standard input at its end or not a terminal).
bool KeyboardAtEnd();

// Line input (ReadLn): characters echoed at the cursor in the current attribute, Backspace takes
// back a typed character, Enter ends. At most maxLength characters are kept.
std::string ReadLine(std::size_t maxLength = 80);

// Tests: keys that arrive at the given machine time (0 = at once). Bytes as the BIOS gives them:
// an extended key is "\0" followed by its code.
void ScriptKeys(std::string_view codes, std::int64_t atMicros = 0);
// Tests: the scripted keyboard is exhausted when its script is done (ReadKey on it aborts; on the
// virtual clock any ReadKey that no key can ever satisfy aborts with a message).
void UseScriptedKeyboard();

// Empties the keyboard buffer and drops keys still scripted (a fresh keyboard for a new run).
void ResetKeyboard();

}  // namespace pc
