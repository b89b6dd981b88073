// What a receiver (or anything else on the wire) sends, through the emulated UART and fixloc's
// serial driver: stale input is dropped, one GGA sentence captured and decoded, the location file
// written and the report shown on the screen model, all on the virtual clock.
//
// Input: the first byte is how many of the following bytes were already waiting when fixloc
// started (stale input); in the second byte, bit 0 makes the rest arrive all at once instead of at
// 9600 baud, and bit 1 has the user press a key (bits 2-7) x 100 ms after the capture began; the
// rest arrives from the moment the capture begins.
//
// Checked:
// - the capture ends within a bounded virtual time;
// - a captured sentence is at most 255 characters; its position has a latitude within 90 and a
//   longitude within 180 degrees, and its locator is six valid Maidenhead characters;
// - the location file is written, as one line of eleven fields without a line end, and the
//   report shows the locator.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "position/dialogue.h"
#include "position/outputs.h"
#include "position/position.h"
#include "tests/support/scripted_line.h"

namespace {

constexpr pc::Micros kMs = 1000;
constexpr pc::Micros kCharTime = 1042;  // 9600 baud, 10 bits a character

[[noreturn]] void Violated(const std::string& what) {
  std::fprintf(stderr, "receiver stream: %s (sentence \"%s\")\n", what.c_str(),
               fixloc::Sentence.c_str());
  std::abort();
}

bool ValidLocator(const std::string& locator) {
  auto in = [](char c, char first, char last) { return c >= first && c <= last; };
  return locator.size() == 6 && in(locator[0], 'A', 'R') && in(locator[1], 'A', 'R') &&
         in(locator[2], '0', '9') && in(locator[3], '0', '9') && in(locator[4], 'A', 'X') &&
         in(locator[5], 'A', 'X');
}

void CheckOutputs() {
  fixloc::PositionRecord fix;
  fixloc::DecodeGga(fixloc::Sentence, fix);
  if (!(std::fabs(fix.Latitude) <= 90) || !(std::fabs(fix.Longitude) <= 180))
    Violated("captured position outside the globe: " + std::to_string(fix.Latitude) + ", " +
             std::to_string(fix.Longitude));
  if (!ValidLocator(fix.Locator))
    Violated("locator \"" + fix.Locator + "\" is not six Maidenhead characters");

  if (!fixloc::WriteLocationFile(fix))
    Violated("the location file could not be written");
  std::ifstream in(fixloc::LocationFileName, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.find_first_of("\r\n") != std::string::npos)
    Violated("the location file holds a line break: \"" + file + "\"");
  std::istringstream fields(file);
  int count = 0;
  for (std::string field; fields >> field;)
    ++count;
  if (count != 11)
    Violated("the location file has " + std::to_string(count) + " fields: \"" + file + "\"");

  pc::ClearScreen();
  fixloc::ShowPositionReport(fix, fixloc::Sentence);
  if (pc::DumpScreenText().find("Grid square :  " + fix.Locator) == std::string::npos)
    Violated("the report does not show the locator");
}

std::string workDir;

void RemoveWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The location file goes to the current directory: one of the target's own (so corpus and
  // artifact paths given to this program must be absolute).
  char pattern[] = "/tmp/fuzz-receiver-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
    std::perror("fuzz_receiver: working directory");
    std::exit(1);
  }
  workDir = pattern;
  std::atexit(RemoveWorkDir);
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::size_t staleCount = std::min<std::size_t>(data[0], size - 2);
  const bool burst = (data[1] & 1) != 0;
  const bool key = (data[1] & 2) != 0;
  const pc::Micros keyAfter = (data[1] >> 2) * 100 * kMs;
  const std::string stale(reinterpret_cast<const char*>(data) + 2, staleCount);
  const std::string stream(reinterpret_cast<const char*>(data) + 2 + staleCount,
                           size - 2 - staleCount);

  pc::UseVirtualClock();
  pc::ResetCpu();
  pc::StartHeadless();
  pc::ResetKeyboard();
  pc::UseScriptedKeyboard();
  pc::ResetScreen(0x07);
  fixloc::AttemptCount = 0;
  unlink(fixloc::LocationFileName);

  auto owned = std::make_unique<pc::ScriptedLine>();
  pc::ScriptedLine& line = *owned;
  std::unique_ptr<pc::SerialLine> lines[4];
  lines[0] = std::move(owned);
  pc::InstallSerialHardwareWith(lines);

  if (!fixloc::OpenReceiverPort(1))
    Violated("COM1 could not be opened");
  line.Feed(stale, pc::Now(), kCharTime);
  pc::AdvanceVirtualClock(static_cast<pc::Micros>(stale.size()) * kCharTime + kMs);
  if (!fixloc::DiscardStaleInput(1))
    Violated("the stale input was not dropped");

  const pc::Micros start = pc::Now();
  const pc::Micros spacing = burst ? 0 : kCharTime;
  line.Feed(stream, start, spacing);
  if (key)
    pc::ScriptKeys("k", start + keyAfter);
  const bool captured = fixloc::CaptureGga(1);
  // Every attempt waits 150 ms and sends a command of 22 characters; a sentence is read as it
  // comes, and a receiver that stops in the middle of one is waited for a bounded time.
  const pc::Micros bound = fixloc::MaxAttempts * (fixloc::AttemptWaitMs * kMs + 22 * kCharTime) +
                           static_cast<pc::Micros>(stream.size()) * spacing +
                           pc::Micros{fixloc::CharacterTimeoutMs} * kMs + 1000 * kMs;
  if (pc::Now() - start > bound)
    Violated("the capture took " + std::to_string((pc::Now() - start) / kMs) + " ms");
  if (fixloc::Sentence.size() > fixloc::MaxSentenceLength)
    Violated("the sentence is longer than 255 characters");
  if (captured)
    CheckOutputs();

  fixloc::ReleaseReceiver(1);
  pc::RemoveSerialHardware();
  return 0;
}
