// The run-time support a Pascal-style compiler gives a DOS program: program path and parameters,
// the exit-handler chain, Halt and the fatal run-time error stop, heap blocks, and the hooks that
// give the user's terminal back before anything is printed or another program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/cpu.h"

namespace pc {

// Records the host's argv and the full path of the running executable (empty when the system
// does not tell; the host side finds it). Call first thing in main.
void InitRuntime(int argc, char** argv, std::string programPath = {});

// The program's own full path, whole (host paths are longer than DOS's 79 characters).
std::string ProgramPath();
// ParamCount / ParamStr(i), 1-based; an index beyond the count gives "".
int ParamCount();
std::string ParamStr(int index);

// The exit-handler chain: one current handler; a handler that wants the chain to go on puts the
// handler it replaced back before it returns. Halt runs the chain exactly once, then ends the
// process with the exit code; a handler that calls Halt itself ends the process with its code
// after the rest of the chain has run.
using ExitHandler = void (*)();
ExitHandler GetExitHandler();
void SetExitHandler(ExitHandler handler);

[[noreturn]] void Halt(int exitCode);

// The fatal stop: gives the terminal back, runs the exit chain, writes
// "Runtime error <n> at XXXX:XXXX." on its own line to standard error, ends with exit code n.
// The location is the code address of the caller as the run-time reports it.
[[noreturn]] void RunError(int errorCode, CodeAddress location = 0);

// One line on standard error, as the run-time's own reports are written (call ReleaseTerminal
// first while the screen is the program's).
void WriteErrorLine(std::string_view line);
// Text on standard output as the program's Write to Output puts it there, byte for byte and
// flushed (call ReleaseTerminal first while the screen is the program's). Returns 0 when all of
// it was written, else the host's error number (EBADF after MarkOutputClosed).
int WriteOutput(std::string_view text);
// The caller started the program with standard output closed (the host side then puts /dev/null
// in its place, so that no file the program opens takes its number): what is written there is
// lost, and WriteOutput says so.
void MarkOutputClosed();

// The terminal front end registers how it gives the terminal back and takes it again.
// Release is called before a fatal report, at Halt, and before another program runs; it must be
// harmless when called twice. Reclaim takes the terminal again and repaints.
struct TerminalHooks {
  void (*release)() = nullptr;
  void (*reclaim)() = nullptr;
};
void SetTerminalHooks(TerminalHooks hooks);
void ReleaseTerminal();
void ReclaimTerminal();

// Termination requests end the program through the exit chain. They are only recorded, safely
// from a signal handler; WaitIdle(), the keyboard and long file reads see them and end the program
// on its own thread.
// A hang-up or a termination from outside (SIGHUP, SIGTERM, SIGINT from another program, and the
// other signals whose default would end the program): the termination hook runs first (it keeps
// the user's work), then the program ends with exitCode: by the host's convention 128 + the
// signal's number. A later request replaces the exit code of one not yet acted on.
void RequestTermination(int exitCode);
// The terminal went away (the end of the keyboard's input): a hang-up, as SIGHUP (1) would be.
inline constexpr int kHangUpExitCode = 128 + 1;
// Ends the program as a hang-up does (the termination hook first), under the exit code of a
// request that came before, if any.
[[noreturn]] void HangUp();
// Whether a termination request is waiting that nobody has begun to act on (safe from a signal
// handler). While the termination hook runs it is false: the hook's own waits block as usual.
bool TerminationRequested();
// The exit code a waiting request ends the program with, -1 when none waits; for a signal from
// outside 128 + its number.
int RequestedExitCode();
// Ends the program when a termination request has arrived. Safe to call anywhere on the program's
// thread, but not while the program's data is out of memory (a companion running). Inside the
// termination hook it does nothing: the hook finishes first, however many requests follow.
void HaltIfTerminationRequested();
// The program's last word before a hang-up or termination from outside ends it: it keeps what the
// user would otherwise lose, or puts a device back. Runs once, on the program's thread, before the
// exit chain and before the terminal is given back; it may wait (bounded), the clock running as
// usual; nullptr for none.
using TerminationHook = void (*)();
void SetTerminationHook(TerminationHook hook);

// Long work (reading a large file) calls this now and then, so that termination requests act at
// once. A poll may be registered that runs first (tests use it to make a request at a chosen
// moment).
void CheckBreak();
void SetBreakPoll(void (*poll)());

// Heap blocks (GetMem / FreeMem). Returns nullptr when no block can be given; tests can make the
// n-th allocation from now fail.
void* GetMem(std::size_t size);
void FreeMem(void* block, std::size_t size);
void FailAllocationAfter(int successfulAllocations);  // -1: never fail (the default)

}  // namespace pc
