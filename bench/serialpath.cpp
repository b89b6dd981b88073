// The serial path's cost per character without the host: a line that keeps its own pace (as a
// pseudo-terminal does) hands over a GGA sentence every 640 us of the virtual clock, about
// 100,000 characters a second, and the program takes them as fixloc's capture does (the driver's
// interrupt handler, ComReadChar, a look at the keyboard per character). Deterministic, so that
// an instruction count tells one build from another:
//   valgrind --tool=callgrind build-bench/serialpath 2000
// and the instructions divided by the characters it prints (the set-up is a few thousand).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/devices/keyboard.h"
#include "platform/host/lines/hardware.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "serial/comport.h"
#include "tests/support/scripted_line.h"

int main(int argc, char** argv) {
  const long sentences = argc > 1 ? std::atol(argv[1]) : 2000;
  constexpr std::string_view kSentence =
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  constexpr pc::Micros kEvery = 640;
  pc::UseVirtualClock();
  pc::ResetCpu();
  pc::ResetKeyboard();
  pc::UseScriptedKeyboard();
  std::unique_ptr<pc::SerialLine> lines[4];
  auto owned = std::make_unique<pc::ScriptedLine>();
  pc::ScriptedLine& line = *owned;
  line.SetPacedByDevice(true);
  lines[0] = std::move(owned);
  pc::InstallSerialHardwareWith(lines);
  fixloc::ComInitAll();
  if (!fixloc::ComOpen(1, 256, 256)) {
    std::fprintf(stderr, "serialpath: COM1 does not open\n");
    return 1;
  }
  fixloc::ComSetup(1, 9600, 8, 'N', 1);
  pc::SetVirtualTimeBudget(kEvery * (sentences + 2) + 1000000);
  const pc::Micros start = pc::Now() + kEvery;
  long fed = 0;
  long taken = 0;
  const long total = sentences * static_cast<long>(kSentence.size());
  while (taken < total) {
    // One sentence at a time, so that the scripted line's own queue stays short.
    if (line.PendingInput() == 0 && fed < sentences) {
      line.Feed(kSentence, start + fed * kEvery);
      ++fed;
    }
    if (fixloc::ComBufferCount(1, 'I') >= 256) {  // the ring is empty
      pc::WaitIdle(1000000);
      continue;
    }
    fixloc::ComReadChar(1);
    ++taken;
    pc::KeyPressed();
  }
  fixloc::ComClose(1);
  pc::RemoveSerialHardware();
  std::printf("characters %ld, virtual time %lld us\n", taken, static_cast<long long>(pc::Now()));
  return 0;
}
