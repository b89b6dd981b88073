#include "app/lunecho/driver.h"

#include <string>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/machine/paths.h"
#include "platform/machine/runtime.h"
#include "swapexec/launch.h"
#include "ui/fields.h"
#include "ui/mainscreen.h"
#include "ui/screenkit.h"

namespace lunecho {
namespace {

// The terminal went away or the program was told to end before the save question was answered:
// the changes go to a file of their own beside the station file, never over it (nobody said yes).
void KeepUnsavedChanges() {
  if (!DriverState->DataChanged)
    return;
  std::string kept;
  std::string why;
  std::string notice;
  const int error = KeepStationData(kept, why, &notice);
  pc::ReleaseTerminal();  // the line below stays readable where the terminal is still there
  if (error == 0 && kept.empty())
    return;  // the station file holds them already
  const std::string shown = pc::ShownPath(kept);
  if (error != 0)
    pc::WriteErrorLine("lunecho: unsaved changes lost: cannot write " + shown + ": " + why +
                       " (I/O error " + std::to_string(error) + ")");
  else
    pc::WriteErrorLine("lunecho: unsaved changes written to " + shown +
                       (why.empty() ? "" : " (not beside the stations: " + why + ")") +
                       (notice.empty() ? "" : " (" + notice + ")"));
}

}  // namespace

void StartCalculator(std::string_view programPath, const StationPlace& stations) {
  pc::SetTerminationHook(KeepUnsavedChanges);
  pc::SetTextBackground(NormalBackground);
  SetColorScheme();
  // Kept whole: a host path is not bound by the 79 characters of a DOS path.
  SetProgramDir(std::string(pc::DirectoryOf(programPath)));
  SetStationPlace(stations.dir, stations.example);
  SetKeepPlaces(stations.userDir, stations.tempDir);
  InitLinkBudget();
  LoadStationFile();
  DriverState->CurrentDataSet = 1;
  DriverState->DataChanged = false;
  // Keys typed while the program was starting are not meant for its fields.
  pc::FlushKeyboard();
  InitFieldLabels();
  *PreviousRow = static_cast<std::int16_t>(FieldRow(1));

  ShowCursor();
  pc::ClearScreen();
  SetNormalColors();
  DrawTitleAndFrame();
  ShowDataSetPanel();
  ShowResultsPanel();
  DrawFooter();

  DriverState->ValueColumn = 24;
  DriverState->LastKey = KeyBlank;
  DriverState->CurrentField = 1;
}

void RunKeyLoop() {
  DriverStateRecord& state = *DriverState;
  while (state.LastKey != KeyCtrlEnd) {
    SelectField(state.ValueColumn, FieldRow(state.CurrentField));
    WriteHighlighted(25, 25, "  Press <Ctrl-End> to resume   ");
    switch (state.LastKey) {
      case KeyUp:
        --state.CurrentField;
        break;
      case KeyDown:
      case KeyEnter:
        ++state.CurrentField;
        break;
      case KeyLeft:
      case KeyRight:
        if (state.LastKey == KeyLeft) {
          state.CurrentDataSet = state.CurrentDataSet == 1 ? 5 : state.CurrentDataSet - 1;
        } else {
          state.CurrentDataSet = state.CurrentDataSet == 5 ? 1 : state.CurrentDataSet + 1;
        }
        ShowDataSetPanel();
        if ((*DataSets)[state.CurrentDataSet].FrequencyMHz == 0) {
          LinkBudget->SnPerigeeDb = 0;
          LinkBudget->ErpKw = 0;
        }
        break;
      case KeyCtrlU:
        LaunchCompanion();
        break;
      default:
        break;
    }
    if (state.CurrentField == 0)
      state.CurrentField = FieldCount;
    if (state.CurrentField == FieldCount + 1)
      state.CurrentField = 1;
    ShowResultsPanel();
  }
}

void EndCalculator() {
  // Changes are worth a question even when the data set shown last is incomplete: the others may
  // have been changed too.
  if (DriverState->DataChanged) {
    ClearToEndOfLine(10, 22);
    ClearToEndOfLine(10, 23);
    const bool save = AskSaveData();
    pc::SetTerminationHook(nullptr);  // answered: what the user chose stands
    if (save)
      SaveStationFile();
  }
  pc::RestoreStartupColors();
  ShowCursor();
  pc::ClearScreen();
  // Said where the user sees it, on the terminal given back.
  for (const std::string& notice : {SaveNoticeLine(), NewerKeptDataNotice()})
    if (!notice.empty()) {
      pc::ReleaseTerminal();
      pc::WriteErrorLine(notice);
    }
}

void RunCalculator(std::string_view programPath, const StationPlace& stations) {
  StartCalculator(programPath, stations);
  RunKeyLoop();
  EndCalculator();
}

}  // namespace lunecho
