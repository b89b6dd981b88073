#include "platform/machine/runtime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace pc {
namespace {

std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
std::string& ExePath() {
  static std::string path;
  return path;
}

ExitHandler exitHandler = nullptr;
bool halting = false;
TerminalHooks terminalHooks;
// Set from a signal handler: a lock-free atomic is safe there. 0: no request; otherwise the exit
// code of a termination from outside.
std::atomic<int> terminationRequest = 0;
static_assert(std::atomic<int>::is_always_lock_free);
// The termination hook is running: the request is being acted on.
std::atomic<bool> servingTermination = false;
static_assert(std::atomic<bool>::is_always_lock_free);
TerminationHook terminationHook = nullptr;
void (*breakPoll)() = nullptr;
int allocationsBeforeFailure = -1;
bool outputClosed = false;

void RunExitChain() {
  // Each handler may install the one it replaced; stop when the chain is empty.
  for (int guard = 0; guard < 64 && exitHandler != nullptr; ++guard) {
    ExitHandler h = exitHandler;
    exitHandler = nullptr;
    h();
  }
}

}  // namespace

void InitRuntime(int argc, char** argv, std::string programPath) {
  Args().assign(argv, argv + argc);
  ExePath() = std::move(programPath);
}

std::string ProgramPath() {
  return ExePath();
}

int ParamCount() {
  return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1;
}

std::string ParamStr(int index) {
  if (index < 1 || index > ParamCount())
    return {};
  return Args()[static_cast<std::size_t>(index)];
}

ExitHandler GetExitHandler() {
  return exitHandler;
}
void SetExitHandler(ExitHandler handler) {
  exitHandler = handler;
}

void Halt(int exitCode) {
  // A Halt from inside an exit handler goes on with the rest of the chain, under its own code, so
  // that the handlers after it (and the terminal) are not left behind.
  halting = true;
  RunExitChain();
  ReleaseTerminal();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

void RunError(int errorCode, CodeAddress location) {
  ReleaseTerminal();
  if (!halting) {
    halting = true;
    RunExitChain();
    ReleaseTerminal();
  }
  std::fprintf(stderr, "Runtime error %d at %04X:%04X.\n", errorCode,
               static_cast<unsigned>(location >> 16), static_cast<unsigned>(location & 0xFFFF));
  std::fflush(nullptr);
  std::_Exit(errorCode);
}

void WriteErrorLine(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

int WriteOutput(std::string_view text) {
  if (outputClosed)
    return EBADF;
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  const bool flushed = std::fflush(stdout) == 0;
  if (written == text.size() && flushed)
    return 0;
  return errno != 0 ? errno : EIO;
}

void MarkOutputClosed() {
  outputClosed = true;
}

void SetTerminalHooks(TerminalHooks hooks) {
  terminalHooks = hooks;
}

void ReleaseTerminal() {
  if (terminalHooks.release)
    terminalHooks.release();
}

void ReclaimTerminal() {
  if (terminalHooks.reclaim)
    terminalHooks.reclaim();
}

void RequestTermination(int exitCode) {
  terminationRequest = exitCode;
}

void HangUp() {
  int none = 0;
  terminationRequest.compare_exchange_strong(none, kHangUpExitCode);
  HaltIfTerminationRequested();
  Halt(terminationRequest);  // inside the termination hook: end under the request's code
}

bool TerminationRequested() {
  return terminationRequest != 0 && !servingTermination;
}

int RequestedExitCode() {
  const int request = terminationRequest;
  return request == 0 ? -1 : request;
}

void SetTerminationHook(TerminationHook hook) {
  terminationHook = hook;
}

void HaltIfTerminationRequested() {
  if (servingTermination)
    return;  // the hook's own waits and reads: it ends the program itself when it is done
  const int request = terminationRequest;
  if (request == 0)
    return;
  if (TerminationHook hook = terminationHook) {
    terminationHook = nullptr;  // once
    servingTermination = true;
    hook();
  }
  Halt(request);
}

void SetBreakPoll(void (*poll)()) {
  breakPoll = poll;
}

void CheckBreak() {
  if (breakPoll != nullptr)
    breakPoll();
  HaltIfTerminationRequested();
}

void* GetMem(std::size_t size) {
  if (allocationsBeforeFailure == 0)
    return nullptr;
  if (allocationsBeforeFailure > 0)
    --allocationsBeforeFailure;
  return std::malloc(size == 0 ? 1 : size);
}

void FreeMem(void* block, std::size_t /*size*/) {
  std::free(block);
}

void FailAllocationAfter(int successfulAllocations) {
  allocationsBeforeFailure = successfulAllocations;
}

}  // namespace pc
