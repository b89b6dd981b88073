// The end of the run: hand-over, notes, report for scripts, exit status.
#include "position/finish.h"

#include <string>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "position/dialogue.h"
#include "position/handover.h"
#include "position/jsonreport.h"
#include "position/longoptions.h"
#include "position/outputs.h"
#include "position/position.h"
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

// Returns the grid WSJT-X confirmed, or why it did not.
bool HandOver(std::string& why) {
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
    return true;
  why = first + (second.empty() ? "" : " " + second);
  return false;
}

void Append(std::string& errors, const std::string& error) {
  errors += (errors.empty() ? "" : "; ") + error;
}

}  // namespace

void StartHandOver() {
  if (LongOptions.Wsjtx)
    Wsjtx.Listen(LongOptions.WsjtxAddress);
}

int FinishRun(RunEnd end, std::uint8_t port) {
  const PortFacts facts = DescribePort(port);
  ScriptReport report;
  report.source = facts.source;
  report.wsjtxAsked = LongOptions.Wsjtx;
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
    std::string why;
    if (LongOptions.Wsjtx) {
      if (HandOver(why)) {
        report.wsjtxGrid = PositionFix.Locator;
      } else {
        Append(report.error, why);
        if (status == kJsonPosition)
          status = kJsonWsjtxFailed;
      }
    }
  }
  if (!LongOptions.Json) {
    pc::Delay(2000);
    return 0;
  }
  const std::string object = FormatScriptReport(report);
  // Below the screen, which may be the same terminal.
  pc::ReleaseTerminal();
  pc::WriteOutput(object);
  return status;
}

}  // namespace fixloc
