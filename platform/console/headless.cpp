/*
 * Holds the refresh callback of the front end in charge and, for a run without output, clears the
 * hooks, sinks and key input a front end may have set.
 */
#include "platform/console/frontend.h"
#include "platform/console/hostlink.h"
#include "platform/console/keyboard.h"
#include "platform/console/terminal.h"

namespace pc {
namespace {

void (*activeRefresh)() = nullptr;

}  // namespace

void SetFrontEndRefresh(void (*refresh)()) {
  activeRefresh = refresh;
}

void RefreshTerminal() {
  if (activeRefresh)
    activeRefresh();
}

void StartHeadless() {
  ReleaseTerminal();
  SetTerminalHooks({});
  SetIdleHook(nullptr);
  SetFrontEndRefresh(nullptr);
  SetSpeakerSink({});
  SetScreenObserver({});
  SetKeyInput(nullptr);
  ResetKeyboard();
}

}  // namespace pc
