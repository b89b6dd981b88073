// The end of the run: hand-over, notes, report for scripts, exit status.
#include "position/finish.h"

#include <cerrno>
#include <optional>
#include <string>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/dialogue.h"
#include "position/handover.h"
#include "position/js8call.h"
#include "position/jsonreport.h"
#include "position/locator.h"
#include "position/longoptions.h"
#include "position/options.h"
#include "position/outputs.h"
#include "position/position.h"
#include "position/receivertime.h"
#include "position/runreport.h"

namespace fixloc {

namespace {

// On a row of its own below what the run wrote, replacing the waiting line; the cursor stays at
// the end of the last line, so what follows goes below it.
void ShowHandOver(int row, const std::string& first, const std::string& second) {
  pc::GotoXY(1, row);
  pc::ClearToEndOfRow();
  pc::WriteText(first);
  if (!second.empty()) {
    pc::WriteLineEnd();
    pc::WriteText(second);
  }
}

// How a hand-over ended, for the report's status.
enum class Handed { kConfirmed, kUnconfirmed, kFailed };

// The locator to WSJT-X; why, when it was not confirmed.
Handed HandOverToWsjtx(std::string& why) {
  const std::string& locator = PositionFix.Locator;
  if (pc::WhereX() > 1)
    pc::WriteLineEnd();
  const int row = pc::WhereY();
  if (Wsjtx.Listening())
    pc::WriteText("Handing " + locator + " to WSJT-X at " + Wsjtx.Address() +
                  " (any key ends the wait) ...");
  const HandOverOutcome outcome = Wsjtx.HandOver(locator);
  std::string second;
  const std::string first = HandOverText(outcome, locator, Wsjtx.Address(), &second);
  ShowHandOver(row, first, second);
  if (outcome.kind == HandOverOutcome::kTaken)
    return Handed::kConfirmed;
  why = first + (second.empty() ? "" : " " + second);
  return outcome.kind == HandOverOutcome::kNotConfirmed ? Handed::kUnconfirmed : Handed::kFailed;
}

// The locator to JS8Call, in as many characters as asked; why, when it was not confirmed.
Handed HandOverToJs8Call(std::string& why, std::string& grid) {
  const int characters = LongOptions.GridChars;
  grid = characters == 4 ? PositionFix.Locator.substr(0, 4) : LocatorOf(PositionFix, characters);
  if (pc::WhereX() > 1)
    pc::WriteLineEnd();
  const int row = pc::WhereY();
  pc::WriteText("Handing " + grid + " to JS8Call at " + LongOptions.Js8CallAddress +
                " (any key ends the wait) ...");
  const Js8CallOutcome outcome = HandGridToJs8Call(LongOptions.Js8CallAddress, grid);
  std::string second;
  const std::string first = Js8CallText(outcome, grid, LongOptions.Js8CallAddress, &second);
  ShowHandOver(row, first, second);
  if (outcome.kind == Js8CallOutcome::kTaken)
    return Handed::kConfirmed;
  why = first + (second.empty() ? "" : " " + second);
  return outcome.kind == Js8CallOutcome::kNoAnswer ? Handed::kUnconfirmed : Handed::kFailed;
}

void Append(std::string& errors, const std::string& error) {
  errors += (errors.empty() ? "" : "; ") + error;
}

// The run's report for scripts, from its start: a run ended by a signal still gives one.
ScriptReport report;
bool reportWritten = false;
pc::ExitHandler previousExitHandler = nullptr;

// The object on standard output (below the screen, which may be the same terminal); 0 or the
// host's error number.
int WriteReport() {
  reportWritten = true;
  const std::string object = FormatScriptReport(report);
  pc::ReleaseTerminal();
  return pc::WriteOutput(object);
}

// Ended by a signal before the report was written: the object says which, with the position
// when one was captured; the exit status stays the signal's.
void ReportTheSignal() {
  pc::SetExitHandler(previousExitHandler);
  const int code = pc::RequestedExitCode();
  if (reportWritten || code <= 128)
    return;
  if (GgaCaptured && report.sentence.empty()) {
    report.sentence = Sentence + SentenceChecksum;
    report.clock = CaptureTime;
  }
  report.error = "ended by " + SignalName(code - 128);
  WriteReport();
}

}  // namespace

std::string SignalName(int number) {
  struct Name {
    int number;
    const char* name;
  };
  // Linux's numbers of the signals that ask a program to end.
  static constexpr Name kNames[] = {
      {1, "SIGHUP"},   {2, "SIGINT"},     {3, "SIGQUIT"},  {10, "SIGUSR1"},   {12, "SIGUSR2"},
      {13, "SIGPIPE"}, {14, "SIGALRM"},   {15, "SIGTERM"}, {16, "SIGSTKFLT"}, {24, "SIGXCPU"},
      {25, "SIGXFSZ"}, {26, "SIGVTALRM"}, {27, "SIGPROF"}, {29, "SIGIO"},     {30, "SIGPWR"},
  };
  for (const Name& n : kNames)
    if (n.number == number)
      return n.name;
  return "signal " + std::to_string(number);
}

std::string OutputErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "no space left on the device";
    case EBADF:
      return "standard output is closed";
    case EPIPE:
      return "its reader has gone (a broken pipe)";
    case EIO:
      return "an input/output error";
    case EFBIG:
      return "the file would be too large";
    case EDQUOT:
      return "the disk quota is used up";
    case EAGAIN:
      return "it does not take more now (non-blocking)";
    default:
      return "error " + std::to_string(error);
  }
}

void StartHandOver() {
  report = {};
  report.source = DescribePort(RunOptions.PortNumber).source;
  reportWritten = false;
  if (LongOptions.Json) {
    previousExitHandler = pc::GetExitHandler();
    pc::SetExitHandler(ReportTheSignal);
  }
  if (LongOptions.Wsjtx)
    Wsjtx.Listen(LongOptions.WsjtxAddress);
}

int FinishRun(RunEnd end, std::uint8_t port) {
  const PortFacts facts = DescribePort(port);
  report.source = facts.source;
  report.wsjtxAsked = LongOptions.Wsjtx;
  report.js8callAsked = LongOptions.Js8Call;
  int status = kJsonPosition;
  switch (end) {
    case RunEnd::kCannotOpen:
      status = kJsonCannotOpen;
      report.error = "the receiver could not be opened (" + facts.source + ")";
      NoteOfferedReceivers(port);
      break;
    case RunEnd::kNoPosition:
      status = kJsonNoPosition;
      report.error = pc::KeyPressed()
                         ? "a key ended the capture"
                         : "time out: no GGA sentence with a fix came from " + facts.source;
      NoteOfferedReceivers(port);
      break;
    case RunEnd::kFileFailed: {
      status = kJsonFileFailed;
      // The file layer's own words name the actual cause (a device behind the name, a directory);
      // the error number alone can only list the likely ones.
      const std::string why =
          std::string(LocationFileName) + " could not be written: " +
          (LocationFileReason.empty() ? FileErrorText(LocationFileError) : LocationFileReason);
      report.error = why;
      Note(why);
      break;
    }
    case RunEnd::kPosition:
      break;
  }
  if (end == RunEnd::kPosition || end == RunEnd::kFileFailed) {
    report.sentence = Sentence + SentenceChecksum;
    report.clock = CaptureTime;
    if (const std::optional<double> offset = ClockOffsetSeconds(CapturedGga.time, CaptureTime)) {
      if (const std::string note = ClockOffsetNote(*offset); !note.empty())
        Note(note);
    }
    // A hand-over that failed outweighs one that went unconfirmed.
    bool failed = false;
    bool unconfirmed = false;
    if (LongOptions.Wsjtx) {
      std::string why;
      const Handed handed = HandOverToWsjtx(why);
      if (handed == Handed::kConfirmed)
        report.wsjtxGrid = PositionFix.Locator;
      else
        Append(report.error, why);
      failed = failed || handed == Handed::kFailed;
      unconfirmed = unconfirmed || handed == Handed::kUnconfirmed;
    }
    if (LongOptions.Js8Call) {
      std::string why;
      std::string grid;
      const Handed handed = HandOverToJs8Call(why, grid);
      if (handed == Handed::kConfirmed)
        report.js8callGrid = grid;
      else
        Append(report.error, why);
      failed = failed || handed == Handed::kFailed;
      unconfirmed = unconfirmed || handed == Handed::kUnconfirmed;
    }
    if (status == kJsonPosition && (failed || unconfirmed))
      status = failed ? kJsonHandOverFailed : kJsonHandOverUnconfirmed;
  }
  if (!LongOptions.Json) {
    pc::Delay(2000);
    return 0;
  }
  if (const int error = WriteReport(); error != 0) {
    Note("the report could not be written to standard output: " + OutputErrorText(error));
    status = kJsonOutputFailed;
  }
  return status;
}

}  // namespace fixloc
