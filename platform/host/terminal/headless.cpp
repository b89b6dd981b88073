/*
 * Holds the current front end's refresh callback, and StartHeadless releases the terminal and
 * clears the hooks, sinks and key input.
 */
#include "platform/devices/hostlink.h"
#include "platform/devices/keyboard.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/terminal.h"

namespace pc {
namespace {

void (*activeRefresh)() = nullptr;

}  // namespace

void SetFrontEndRefresh(void (*refresh)()) {
  activeRefresh = refresh;
}

void RefreshTerminal() {
  // Null without a front end, and a refresh then does nothing.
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
