// The driver on the real clock against a pseudo-terminal standing in for the serial device:
// what the driver sends comes out of the other side at about the programmed speed, and what is
// written there arrives through the interrupt handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/keyboard.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/portsettings.h"
#include "platform/host/lines/streamline.h"
#include "platform/machine/machine.h"
#include "serial/comport.h"
#include "tests/support/paced_talker.h"
#include "tests/support/pty.h"

namespace fixloc {
namespace {

constexpr pc::Micros kCharacterMicros = 1042;  // 9600 baud, 8N1

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "pty exchange: %s (%ld, %ld)\n", what, a, b);
  std::fflush(stderr);
  _exit(1);
}

template <class F>
long CpuMicrosDuring(F f) {
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
  };
  const long before = cpu();
  f();
  return cpu() - before;
}

// Runs in a fresh process: the machine must be on the real clock, which nothing there has left.
void RunPtyExchange() {
  if (pc::IsVirtualClock())
    Fail("virtual clock in the child");
  testsupport::Pty pty;
  if (!pty.Ok())
    Fail("no pseudo-terminal");
  const int master = pty.Master();
  pc::SetComPortSettings(
      {{pty.Slave(), "/nonexistent/serial", "/nonexistent/serial", "/nonexistent/serial"}});
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  pc::UseScriptedKeyboard();
  pc::InstallSerialHardware(1);
  ComInitAll();
  if (!ComOpen(1, 256, 256))
    Fail("ComOpen");
  ComSetup(1, 9600, 8, 'N', 1);
  // An open, idle port (its modem-status interrupt on) does not keep the machine awake either.
  const long busyOpen = CpuMicrosDuring([] { pc::Delay(300); });
  if (busyOpen > 100000)
    Fail("waiting with the port open used the processor (us)", busyOpen);

  // Out: one line, timed at the far end. A pseudo-terminal keeps its own pace (it ignores the
  // set speed, as a USB receiver does), so the line writes what the UART hands over at once
  // instead of at the wire's pace: a command costs one write and no wake-up of its own. What
  // the UART itself keeps is its transmitter's lead: it hands a character over no earlier than
  // kLeadCharacters ahead of the wire.
  constexpr std::size_t kLead = pc::HostStreamLine::kLeadCharacters;
  std::string text;
  for (int i = 0; i < 80; ++i)
    text.push_back(static_cast<char>('A' + i % 26));
  const pc::Micros queuedAt = pc::Now();
  ComWriteLine(1, text);
  std::string out;
  std::vector<pc::Micros> at;
  const pc::Micros deadline = pc::Now() + 3000000;
  while (out.size() < text.size() + 2 && pc::Now() < deadline) {
    pc::WaitIdle(2000);
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      out.push_back(buf[i]);
      at.push_back(pc::Now());
    }
  }
  if (out != text + "\r\n")
    Fail("sent text differs", static_cast<long>(out.size()));
  // The UART's lead is kept: no character comes out before the wire, less the lead, would have
  // carried it since the text was queued. Measured per character from the queueing, since a
  // reader that a busy host delays sees the characters late, never early.
  for (std::size_t i = kLead; i < at.size(); ++i) {
    const pc::Micros earliest =
        queuedAt + static_cast<pc::Micros>(i + 1 - kLead) * kCharacterMicros;
    if (at[i] < earliest)
      Fail("a character came out before the UART handed it over (index, us early)",
           static_cast<long>(i), static_cast<long>(earliest - at[i]));
  }
  // The first lead's worth comes out before the wire could have carried it (at the wire's
  // pace, the last of it would come kLead character times after the queueing, 67 ms).
  if (at[kLead - 1] - queuedAt >= static_cast<pc::Micros>(kLead) * kCharacterMicros)
    Fail("the device's own pace was not taken: the first block came at the wire's (us)",
         static_cast<long>(at[kLead - 1] - queuedAt));
  // Slower only by what a busy host adds.
  const pc::Micros expected = static_cast<pc::Micros>(out.size()) * kCharacterMicros;
  if (at.back() - queuedAt > expected * 10)
    Fail("sending took too long (us, expected us)", static_cast<long>(at.back() - queuedAt),
         static_cast<long>(expected));
  ComDrain(1);

  // In: a burst written at once arrives whole through the handler (a pseudo-terminal keeps no
  // line speed: the virtual-clock tests pin down the pace).
  const std::string burst = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
  const pc::Micros start = pc::Now();
  if (write(master, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size()))
    Fail("write to the far end");
  std::string in;
  while (in.size() < burst.size() && pc::Now() < start + 3000000) {
    if (char c = ComReadChar(1))
      in.push_back(c);
    else
      pc::WaitIdle(10000);
  }
  if (in != burst)
    Fail("received text differs", static_cast<long>(in.size()));
  ComClose(1);

  // Waiting must block in the kernel, also while input waits unread in a closed port's UART and
  // after the far end has hung up.
  if (write(master, "unread", 6) != 6)
    Fail("write to the far end");
  const long busyUnread = CpuMicrosDuring([] { pc::Delay(300); });
  pty.CloseMaster();
  const long busyHungUp = CpuMicrosDuring([] { pc::Delay(300); });
  if (busyUnread > 100000 || busyHungUp > 100000)
    Fail("waiting used the processor (us unread, us hung up)", busyUnread, busyHungUp);
  pc::RemoveSerialHardware();
  _exit(0);
}

// A far end that talks without pause at 9600 baud for three seconds: the driver takes the line's
// rate (a generous bound, for a shared and noisy machine), and nothing piles up on the host.
void RunSaturatedStream() {
  testsupport::Pty pty;
  if (!pty.Ok())
    Fail("no pseudo-terminal");
  const int master = pty.Master();
  pc::SetComPortSetting(1, pty.Slave());
  pc::UseScriptedKeyboard();
  pc::InstallSerialHardware(1);
  ComInitAll();
  if (!ComOpen(1, 256, 256))
    Fail("ComOpen");
  ComSetup(1, 9600, 8, 'N', 1);

  constexpr auto kTalk = std::chrono::seconds(3);
  testsupport::PacedTalker talker(master, kTalk, kCharacterMicros);
  long received = 0;
  long outOfOrder = 0;
  char expected = '0';
  pc::Micros quietSince = -1;
  for (;;) {
    if (const char c = ComReadChar(1)) {
      outOfOrder += c != expected ? 1 : 0;
      expected = testsupport::PacedTalker::Next(c);
      ++received;
      continue;
    }
    if (talker.Done() && quietSince < 0)
      quietSince = pc::Now();
    // What the host still holds once the talker has stopped is a queue's worth at most.
    if (quietSince >= 0 && pc::Now() - quietSince > 500000)
      break;
    pc::WaitIdle(10000);
  }
  talker.Join();
  const long sent = talker.Sent();
  std::fprintf(stderr, "sent %ld, received %ld, out of order %ld\n", sent, received, outOfOrder);
  if (received < sent * 9 / 10)
    Fail("the line's rate was not taken (received, sent)", received, sent);
  if (received > sent)
    Fail("more received than sent", received, sent);
  ComClose(1);
  pc::RemoveSerialHardware();
  pty.CloseMaster();
  _exit(0);
}

TEST(ComPortPty, ASaturatedLineIsTakenAtItsRate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunSaturatedStream(), ::testing::ExitedWithCode(0), "");
}

TEST(ComPortPty, BytesCrossARealPseudoTerminalAtTheLineSpeed) {
  // "threadsafe" runs the test body in a re-executed process, away from the virtual clock that
  // the other tests in this program switch on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunPtyExchange(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fixloc
