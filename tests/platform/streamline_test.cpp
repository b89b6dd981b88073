// The host line backends' own work, through their system-call seam: reading in blocks into the
// bounded queue, writing queued output with EINTR, EAGAIN, short writes and errors, draining
// before the settings go back, and the flush at open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/uart.h"
#include "platform/host/lines/comports.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/hostio.h"
#include "platform/host/lines/hostline.h"
#include "platform/host/lines/streamline.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"

#include "tests/support/paced_talker.h"
#include "tests/support/pty.h"

namespace {

// One scripted answer of a read or a write: an errno, or bytes (read) / a most taken (write).
struct Answer {
  int error = 0;
  std::string bytes;          // read: what it gives ("" with error 0: end of file)
  std::size_t most = 100000;  // write: how many bytes it takes at most
};

// A host that answers reads and writes as scripted; once a script has run out, reads answer
// EAGAIN and writes take everything. Everything asked of it is logged. With `real` set, calls
// without a script go to the host.
class ScriptedIo : public pc::HostIo {
 public:
  explicit ScriptedIo(bool real = false) : real_(real) {}
  std::deque<Answer> reads, writes;
  bool refuseWrites = false;    // every write answers EAGAIN
  int modemBits = -1;           // >= 0: a device with modem lines, these on
  std::deque<int> driverQueue;  // what TIOCOUTQ answers, in turn
  int modemReads = 0;
  std::string written;
  std::vector<std::string> log;
  int writeCalls = 0;

  ssize_t Read(int fd, void* buffer, std::size_t size) override {
    log.push_back("read");
    if (reads.empty()) {
      if (real_)
        return pc::HostIo::Read(fd, buffer, size);
      errno = EAGAIN;
      return -1;
    }
    Answer a = reads.front();
    reads.pop_front();
    if (a.error != 0) {
      errno = a.error;
      return -1;
    }
    const std::size_t n = std::min(size, a.bytes.size());
    std::memcpy(buffer, a.bytes.data(), n);
    if (n < a.bytes.size())
      reads.push_front(Answer{0, a.bytes.substr(n)});
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int fd, const void* buffer, std::size_t size) override {
    log.push_back("write");
    ++writeCalls;
    std::size_t n = size;
    if (refuseWrites) {
      errno = EAGAIN;
      return -1;
    }
    if (!writes.empty()) {
      const Answer a = writes.front();
      writes.pop_front();
      if (a.error != 0) {
        errno = a.error;
        return -1;
      }
      n = std::min(size, a.most);
    }
    if (real_) {
      const ssize_t done = pc::HostIo::Write(fd, buffer, n);
      if (done > 0)
        written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(done));
      return done;
    }
    written.append(static_cast<const char*>(buffer), n);
    return static_cast<ssize_t>(n);
  }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    log.push_back("poll");
    if (count == 0)
      return 0;  // a pause
    if (real_)
      return pc::HostIo::Poll(fds, count, timeoutMs);
    fds[0].revents = fds[0].events;
    return 1;
  }
  int Ioctl(int fd, unsigned long request, int* value) override {
    if (modemBits >= 0 && request == TIOCMGET) {
      ++modemReads;
      *value = modemBits;
      return 0;
    }
    if (modemBits >= 0 && (request == TIOCMBIS || request == TIOCMBIC))
      return 0;
    if (request == TIOCOUTQ && !driverQueue.empty()) {
      log.push_back("driver holds " + std::to_string(driverQueue.front()));
      *value = driverQueue.front();
      driverQueue.pop_front();
      return 0;
    }
    if (real_)
      return pc::HostIo::Ioctl(fd, request, value);
    errno = ENOTTY;
    return -1;
  }
  int TcGetAttr(int fd, termios* t) override {
    log.push_back("tcgetattr");
    return real_ ? pc::HostIo::TcGetAttr(fd, t) : 0;
  }
  int TcSetAttr(int fd, int when, const termios* t) override {
    log.push_back(when == TCSANOW ? "tcsetattr now" : "tcsetattr later");
    return real_ ? pc::HostIo::TcSetAttr(fd, when, t) : 0;
  }
  int TcFlush(int fd, int queue) override {
    log.push_back(queue == TCIFLUSH ? "tcflush input" : "tcflush other");
    return real_ ? pc::HostIo::TcFlush(fd, queue) : 0;
  }
  int Close(int fd) override {
    log.push_back("close");
    return real_ ? pc::HostIo::Close(fd) : 0;
  }

 private:
  bool real_;
};

// A backend on a descriptor that only the scripted host sees: by default a UART at the set speed
// (the wire's pace), or a device that keeps its own pace.
class TestLine final : public pc::HostStreamLine {
 public:
  enum class Pace { kWire, kDevice };
  explicit TestLine(pc::HostIo& io, bool kernelPaces = false, Pace pace = Pace::kWire)
      : HostStreamLine(1000, "test line", io), kernelPaces_(kernelPaces), pace_(pace) {}
  bool KernelPacesOutput() const override { return kernelPaces_; }
  bool PacedByDevice() const override { return pace_ == Pace::kDevice; }

 private:
  bool kernelPaces_;
  Pace pace_;
};

std::string Take(pc::SerialLine& line, pc::Micros now) {
  std::string got;
  std::uint8_t b = 0;
  while (line.Receive(b, now))
    got.push_back(static_cast<char>(b));
  return got;
}

TEST(HostStreamLine, ReadsWhatTheHostHasAndSeesTheFarEndGo) {
  using Pace = TestLine::Pace;
  struct Case {
    const char* name;
    std::vector<Answer> reads;
    std::string received;
    bool hungUp;
    int readCalls;
    Pace pace = Pace::kWire;
  };
  constexpr std::size_t kQueue = pc::LineInputQueue::kDefaultCapacity;
  const std::string block(1024, 'b');
  const Case cases[] = {
      {"a block", {{0, "abc"}}, "abc", false, 1},
      {"interrupted, then the block", {{EINTR, ""}, {0, "abc"}}, "abc", false, 2},
      {"nothing after all", {{EAGAIN, ""}}, "", false, 1},
      {"end of file", {{0, ""}}, "", true, 1},
      {"the other side of a pseudo-terminal closed", {{EIO, ""}}, "", true, 1},
      {"a full block: the rest is read too", {{0, block.substr(0, 200)}, {0, "x"}}, "", false, 1},
      {"more than the queue holds: the rest is lost",
       {{0, block}, {0, "tail"}},
       std::string(kQueue, 'b'),
       false,
       2},
      {"a device's own pace: a block", {{0, "abc"}}, "abc", false, 1, Pace::kDevice},
      {"a device's own pace: read only as far as the queue has room",
       {{0, block}},
       std::string(kQueue, 'b'),
       false,
       1,
       Pace::kDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    ScriptedIo io;
    io.reads.assign(c.reads.begin(), c.reads.end());
    TestLine line(io, false, c.pace);
    ASSERT_EQ(line.HostFd(), 1000);
    line.HostReadable(0);
    int reads = 0;
    for (const std::string& call : io.log)
      reads += call == "read" ? 1 : 0;
    if (std::string(c.name) == "a full block: the rest is read too") {
      // 200 bytes is a short read: the host has nothing more, the next block waits.
      EXPECT_EQ(Take(line, 0), block.substr(0, 200));
      EXPECT_EQ(reads, 1);
      continue;
    }
    const bool filled = c.pace == Pace::kDevice && c.received.size() == kQueue;
    if (filled) {
      EXPECT_EQ(line.HostFd(), -1) << "the device keeps the rest until the block is taken";
    }
    EXPECT_EQ(Take(line, 0), c.received);
    EXPECT_EQ(line.HungUp(), c.hungUp);
    EXPECT_EQ(reads, c.readCalls);
    if (c.pace == Pace::kDevice) {
      EXPECT_EQ(line.LostInput(), 0u);
    }
    if (filled) {
      EXPECT_EQ(line.HostFd(), -1) << "taken, but the program has not waited since";
      pc::AdvanceVirtualClock(1);
      EXPECT_EQ(line.HostFd(), 1000) << "what the device still holds is read at the next wait";
    } else {
      EXPECT_EQ(line.HostFd(), -1) << (c.hungUp ? "gone" : "resting after a read");
    }
  }
}

TEST(HostStreamLine, WritesQueuedOutputWhateverTheHostAnswers) {
  struct Case {
    const char* name;
    std::vector<Answer> writes;
    int servicesNeeded;  // rounds of Service until everything is written
    int writeCalls;
    bool hungUp;
  };
  const Case cases[] = {
      {"taken at once, in one write", {}, 1, 1, false},
      {"a short write keeps the rest", {{0, "", 2}}, 1, 2, false},
      {"interrupted, then taken", {{EINTR, ""}}, 1, 2, false},
      {"the host is full, then takes it", {{EAGAIN, ""}}, 2, 2, false},
      {"full twice, then a short write", {{EAGAIN, ""}, {EAGAIN, ""}, {0, "", 3}}, 3, 4, false},
      {"the far end is gone", {{EIO, ""}}, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    ScriptedIo io;
    io.writes.assign(c.writes.begin(), c.writes.end());
    TestLine line(io);
    for (const char ch : std::string("hello"))
      line.Transmit(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(io.writeCalls, 0) << "nothing is written before its line time";
    testing::internal::CaptureStderr();
    int services = 0;
    pc::Micros last = 0;
    while (line.PendingOutput() > 0 && services < 10) {
      const pc::Micros at = line.NextServiceTime();
      ASSERT_GT(at, last) << "a retry is later than the refusal";
      last = at;
      line.Service(at);
      ++services;
    }
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(services, c.servicesNeeded);
    EXPECT_EQ(io.writeCalls, c.writeCalls);
    EXPECT_EQ(line.HungUp(), c.hungUp);
    if (c.hungUp) {
      EXPECT_EQ(io.written, "");
      EXPECT_EQ(complaint, "test line: 5 characters not sent: the far end has gone\n");
    } else {
      EXPECT_EQ(io.written, "hello");
      EXPECT_EQ(complaint, "");
    }
  }
}

TEST(HostStreamLine, OutputGoesOutInBlocksAtTheLinePaceOrAtOnce) {
  // Two blocks and four characters handed over at once, at 0. Where only we pace them, the far
  // end gets blocks no earlier than the line would have brought their last character. Where the
  // kernel paces them after us, or the device keeps its own pace (a pseudo-terminal, a USB
  // receiver, a socket: it ignores the set speed), the wire's pace is not ours to keep: all go
  // in one write once the program waits, or after one character time, so that a command costs
  // no wake-up of its own.
  using Pace = TestLine::Pace;
  constexpr int kBlock = pc::HostStreamLine::kPacedBlockCharacters;
  constexpr int kCount = 2 * kBlock + 4;
  const std::size_t block = kBlock;
  const std::size_t count = kCount;
  struct Case {
    const char* name;
    bool kernelPaces;
    Pace pace;
    bool programWaits;
    std::vector<std::pair<int, std::size_t>> blocks;  // (at, in character times; size)
  };
  const Case cases[] = {
      {"paced here",
       false,
       Pace::kWire,
       false,
       {{kBlock, block}, {2 * kBlock, block}, {kCount, 4}}},
      {"paced here, the program waits",
       false,
       Pace::kWire,
       true,
       {{kBlock, block}, {2 * kBlock, block}, {kCount, 4}}},
      {"paced by the kernel", true, Pace::kWire, false, {{1, count}}},
      {"paced by the kernel, the program waits", true, Pace::kWire, true, {{0, count}}},
      {"the device's own pace", false, Pace::kDevice, false, {{1, count}}},
      {"the device's own pace, the program waits", false, Pace::kDevice, true, {{0, count}}},
  };
  std::string text;
  for (int i = 0; i < kCount; ++i)
    text.push_back(static_cast<char>('!' + i % 90));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    ScriptedIo io;
    TestLine line(io, c.kernelPaces, c.pace);
    const pc::Micros ct = line.CharacterTime();
    for (const char ch : text)
      line.Transmit(static_cast<std::uint8_t>(ch));
    if (c.programWaits)
      pc::WaitIdle(0);
    std::vector<std::pair<int, std::size_t>> blocks;
    while (line.PendingOutput() > 0 && blocks.size() < 10) {
      const pc::Micros at = line.NextServiceTime();
      const std::size_t before = io.written.size();
      line.Service(at);
      blocks.emplace_back(static_cast<int>(at / ct), io.written.size() - before);
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(io.written, text);
    EXPECT_EQ(io.writeCalls, static_cast<int>(c.blocks.size()));
  }
}

TEST(HostStreamLine, HoldsTheTransmitterWhileTheHostTakesNothing) {
  pc::UseVirtualClock();
  ScriptedIo io;
  io.refuseWrites = true;
  auto owned = std::make_unique<TestLine>(io);
  TestLine& line = *owned;
  for (std::size_t i = 0; i + 1 < pc::HostStreamLine::kMaxQueuedOutput; ++i)
    line.Transmit('x');
  EXPECT_TRUE(line.TransmitReady());
  line.Transmit('y');
  EXPECT_FALSE(line.TransmitReady()) << "full: nothing is dropped, the transmitter waits";
  line.Service(line.NextServiceTime());
  EXPECT_EQ(line.PendingOutput(), pc::HostStreamLine::kMaxQueuedOutput);
  // Closing waits a bounded time for the host, then says what it could not send.
  testing::internal::CaptureStderr();
  owned.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test line: 65536 characters not sent: the far end did not take them before the "
            "line was closed\n");
  EXPECT_EQ(io.log.back(), "close");
}

TEST(HostStreamLine, CharactersTheLineCouldNotCarryAreAnOverrun) {
  // A source far faster than 9600 baud: the queue keeps what it holds, the rest is lost, and the
  // first character after the loss lands with OE, however promptly the program reads.
  pc::UseVirtualClock();
  pc::ResetCpu();
  pc::DisableInterrupts();
  ScriptedIo io;
  std::unique_ptr<pc::SerialLine> lines[4];
  auto owned = std::make_unique<TestLine>(io);
  TestLine* line = owned.get();
  lines[0] = std::move(owned);
  pc::InstallSerialHardwareWith(lines);
  constexpr std::uint16_t kBase = 0x3F8;
  pc::PortOut(kBase + 3, 0x80);
  pc::PortOut(kBase + 0, 12);
  pc::PortOut(kBase + 1, 0);
  pc::PortOut(kBase + 3, 0x03);
  io.reads.push_back(Answer{0, std::string(300, 'a')});
  line->HostReadable(pc::Now());
  EXPECT_EQ(line->LostInput(), 300 - pc::LineInputQueue::kDefaultCapacity);
  std::string got;
  int overruns = 0;
  auto readAll = [&] {
    for (int guard = 0; guard < 10000; ++guard) {
      pc::WaitIdle(5000);
      const std::uint8_t lsr = pc::PortIn(kBase + 5);
      overruns += (lsr & pc::uart::kOe) ? 1 : 0;
      if (lsr & pc::uart::kDr)
        got.push_back(static_cast<char>(pc::PortIn(kBase)));
      else if (pc::Now() > 400000 && line->NextReceiveTime() == pc::kNever)
        return;
    }
  };
  readAll();
  EXPECT_EQ(got, std::string(pc::LineInputQueue::kDefaultCapacity, 'a'));
  EXPECT_EQ(overruns, 0);
  io.reads.push_back(Answer{0, "z"});
  line->HostReadable(pc::Now());
  got.clear();
  readAll();
  EXPECT_EQ(got, "z");
  EXPECT_EQ(overruns, 1);
  pc::RemoveSerialHardware();
  pc::EnableInterrupts();
}

TEST(HostStreamLine, RestsAfterATrickleNotAfterABlockThatCameOnItsOwn) {
  // After a read the descriptor rests a few character times, so that a trickle is read in
  // blocks, and the rest's end wakes nobody (the next wait watches it from then on). A block
  // after more than two rests without one came on its own (a USB receiver's sentence): the next
  // is read as soon as it comes.
  using Pace = TestLine::Pace;
  const struct {
    const char* name;
    Pace pace;
    int restCharacters;
  } lines[] = {
      {"the wire's pace", Pace::kWire, pc::HostStreamLine::kBlockCharacters},
      {"a device's own pace", Pace::kDevice, pc::HostStreamLine::kDeviceBlockCharacters},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.name);
    pc::UseVirtualClock();
    ScriptedIo io;
    TestLine line(io, false, l.pace);
    const pc::Micros rest = l.restCharacters * line.CharacterTime();
    const struct {
      const char* name;
      pc::Micros gap;  // since the read before
      bool rests;
    } reads[] = {
        {"the first: nothing known yet", 0, true},
        {"a trickle", 5 * line.CharacterTime(), true},
        {"two rests after the last", 2 * rest, true},
        {"longer: on its own", 2 * rest + 1, false},
        {"a trickle again", rest, true},
    };
    pc::Micros readAt = 0;
    for (const auto& r : reads) {
      SCOPED_TRACE(r.name);
      pc::AdvanceVirtualClock(readAt + r.gap - pc::Now());
      readAt = pc::Now();
      io.reads.push_back(Answer{0, "abc"});
      line.HostReadable(readAt);
      EXPECT_EQ(Take(line, readAt), "abc");
      pc::AdvanceVirtualClock(1);  // the program waits
      EXPECT_EQ(line.NextReceiveTime(), pc::kNever) << "no wake-up to end a rest";
      const pc::DeferredHostFd later = line.LaterHostFd();
      if (r.rests) {
        EXPECT_EQ(line.HostFd(), -1);
        EXPECT_EQ(later.fd, 1000);
        EXPECT_EQ(later.from, readAt + rest);
      } else {
        EXPECT_EQ(line.HostFd(), 1000);
        EXPECT_EQ(later.fd, -1);
      }
    }
  }
}

// What each wait of the machine on the host's clock asked of the host: the descriptors and from
// when, and its time limit. It returns at once, the descriptors ready while `hostHasInput`.
struct SeenWait {
  std::vector<pc::HostWatch> watches;
  pc::Micros timeout;
};
std::vector<SeenWait> seenWaits;
bool hostHasInput = false;

void RecordingWaiter(std::span<pc::HostWatch> watches, pc::Micros timeout) {
  seenWaits.push_back(SeenWait{{watches.begin(), watches.end()}, timeout});
  for (pc::HostWatch& w : watches)
    w.ready = hostHasInput && w.after < timeout;
}

TEST(HostStreamLine, TheRestAfterAReadCostsNoWaitOfItsOwn) {
  // A trickle is read in blocks: after a read the descriptor rests for a few character times.
  // The program's next wait watches it again from the rest's end on, instead of ending early
  // only to end the rest and watch it in a wait after that. 50 baud: a rest of 1.6 s, far
  // longer than the test takes.
  pc::UseRealClock();
  pc::SetHostWaiter(RecordingWaiter);
  seenWaits.clear();
  ScriptedIo io;
  std::unique_ptr<pc::SerialLine> lines[4];
  auto owned = std::make_unique<TestLine>(io, false, TestLine::Pace::kDevice);
  TestLine* line = owned.get();
  lines[0] = std::move(owned);
  pc::InstallSerialHardwareWith(lines);
  constexpr std::uint16_t kBase = 0x3F8;
  pc::PortOut(kBase + 3, 0x80);
  pc::PortOut(kBase + 0, 2304 & 0xFF);
  pc::PortOut(kBase + 1, 2304 >> 8);
  pc::PortOut(kBase + 3, 0x03);
  const pc::Micros rest = pc::HostStreamLine::kDeviceBlockCharacters * line->CharacterTime();
  ASSERT_EQ(rest, 8 * 200000);

  io.reads.push_back(Answer{0, "$GPG"});
  hostHasInput = true;
  const pc::Micros readAt = pc::Now();
  pc::WaitIdle();
  hostHasInput = false;
  std::string got;
  while (pc::PortIn(kBase + 5) & pc::uart::kDr)
    got.push_back(static_cast<char>(pc::PortIn(kBase)));
  EXPECT_EQ(got, "$GPG") << "the block in one turn";
  pc::WaitIdle();
  pc::WaitIdle(0);  // a look: it does not wait

  ASSERT_EQ(seenWaits.size(), 3u);
  ASSERT_EQ(seenWaits[0].watches.size(), 1u);
  EXPECT_EQ(seenWaits[0].watches[0].after, 0);
  const SeenWait& next = seenWaits[1];
  EXPECT_EQ(next.timeout, pc::kNever) << "nothing is due: no wake-up to end the rest";
  ASSERT_EQ(next.watches.size(), 1u) << "watched in the same wait";
  EXPECT_EQ(next.watches[0].fd, 1000);
  EXPECT_GT(next.watches[0].after, 0) << "still resting: a trickle is read in blocks";
  EXPECT_LE(next.watches[0].after, rest);
  EXPECT_GE(next.watches[0].after, rest - (pc::Now() - readAt));
  EXPECT_TRUE(seenWaits[2].watches.empty()) << "not from within a look";
  EXPECT_EQ(seenWaits[2].timeout, 0);
  pc::RemoveSerialHardware();
  pc::SetHostWaiter(nullptr);
  pc::UseVirtualClock();
}

using testsupport::Pty;

TEST(HostSerialLine, OpeningDiscardsWhatCameBefore) {
  pc::UseVirtualClock();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  // Raw first, so that the stale bytes wait as they are, not as an unfinished cooked line.
  {
    const int fd = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    ASSERT_EQ(write(pty.Master(), "$GPGGA,stale*00\r\n", 17), 17);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the stale sentence waits at the device";
    close(fd);
  }
  ScriptedIo io(true);
  auto line = pc::HostSerialLine::Open(pty.Slave(), nullptr, io);
  ASSERT_NE(line, nullptr);
  const std::vector<std::string> opening(io.log.begin(), io.log.end());
  EXPECT_EQ(opening, (std::vector<std::string>{"tcgetattr", "tcsetattr now", "tcflush input"}));
  ASSERT_EQ(write(pty.Master(), "fresh", 5), 5);
  pollfd p{line->HostFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  line->HostReadable(pc::Now());
  EXPECT_EQ(Take(*line, pc::Now()), "fresh");
}

TEST(HostSerialLine, ASerialPortIsAskedForItsModemLinesOncePerSample) {
  // The UART looks at the modem inputs on every register access; a device with modem lines is
  // asked once per sample time, and its own driver paces the output, so a command goes out in
  // one write once the program waits.
  pc::UseVirtualClock();
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ScriptedIo io(true);
  io.modemBits = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  auto line = pc::HostSerialLine::Open(pty.Slave(), nullptr, io);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->KernelPacesOutput());
  const int probed = io.modemReads;
  for (int i = 0; i < 100; ++i) {
    const pc::ModemInputs in = line->GetModemInputs();
    ASSERT_TRUE(in.cts && in.dsr && in.dcd && !in.ri);
  }
  EXPECT_EQ(io.modemReads, probed + 1);
  pc::AdvanceVirtualClock(10000);
  line->GetModemInputs();
  EXPECT_EQ(io.modemReads, probed + 2);

  for (const char ch : std::string("$PMGLI,00,B00,1,A,02\r\n"))
    line->Transmit(static_cast<std::uint8_t>(ch));
  pc::WaitIdle(0);
  line->Service(pc::Now());
  EXPECT_EQ(io.writeCalls, 1);
  EXPECT_EQ(pty.ReadMaster(22), "$PMGLI,00,B00,1,A,02\r\n");
}

TEST(HostSerialLine, OutputDrainsBeforeTheSettingsGoBack) {
  struct Case {
    const char* name;
    std::vector<Answer> writes;
    std::vector<int> driverHolds;  // what the device's driver still holds, look after look
  };
  const Case cases[] = {
      {"taken at once", {}, {}},
      {"full twice, interrupted, short", {{EAGAIN, ""}, {EAGAIN, ""}, {EINTR, ""}, {0, "", 4}}, {}},
      {"the driver still sends", {}, {22, 12, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    ScriptedIo io(true);
    io.writes.assign(c.writes.begin(), c.writes.end());
    io.driverQueue.assign(c.driverHolds.begin(), c.driverHolds.end());
    auto line = pc::HostSerialLine::Open(pty.Slave(), nullptr, io);
    ASSERT_NE(line, nullptr);
    const std::string text = "$PMGLI,00,B00,0,A,02\r\n";
    for (const char ch : text)
      line->Transmit(static_cast<std::uint8_t>(ch));
    io.log.clear();
    line.reset();
    EXPECT_EQ(pty.ReadMaster(text.size()), text) << "nothing lost on the way out";
    // Every write comes before the settings go back, and those before the close.
    const auto restore = std::find(io.log.begin(), io.log.end(), "tcsetattr now");
    ASSERT_NE(restore, io.log.end());
    EXPECT_EQ(std::find(restore, io.log.end(), "write"), io.log.end());
    EXPECT_NE(std::find(io.log.begin(), restore, "write"), restore);
    EXPECT_EQ(io.log.back(), "close");
    // The settings wait for the driver too, until it holds nothing more.
    for (const int holds : c.driverHolds) {
      if (holds > 0) {
        EXPECT_NE(std::find(io.log.begin(), restore, "driver holds " + std::to_string(holds)),
                  restore);
      }
    }
    EXPECT_TRUE(io.driverQueue.empty());
  }
}

// On the host's clock: a program that polls LSR and waits between looks (no interrupts) keeps
// up with a saturated line and is never overrun, although the machine wakes once for several
// characters. Runs in a child of its own, away from the virtual clock.
void PollSaturatedLine() {
  pc::UseRealClock();
  pc::ResetCpu();
  pc::DisableInterrupts();
  Pty pty;
  if (!pty.Ok())
    std::_Exit(10);
  std::unique_ptr<pc::SerialLine> lines[4];
  lines[0] = pc::HostSerialLine::Open(pty.Slave());
  if (!lines[0])
    std::_Exit(11);
  pc::InstallSerialHardwareWith(lines);
  constexpr std::uint16_t kBase = 0x3F8;
  pc::PortOut(kBase + 3, 0x80);
  pc::PortOut(kBase + 0, 12);
  pc::PortOut(kBase + 1, 0);
  pc::PortOut(kBase + 3, 0x03);
  testsupport::PacedTalker talker(pty.Master(), std::chrono::seconds(2), 1042);
  long received = 0;
  long overruns = 0;
  pc::Micros quietSince = -1;
  for (;;) {
    pc::WaitIdle(10000);
    std::uint8_t lsr = pc::PortIn(kBase + 5);
    overruns += (lsr & pc::uart::kOe) ? 1 : 0;
    if (lsr & pc::uart::kDr) {
      pc::PortIn(kBase);
      ++received;
      continue;
    }
    if (talker.Done() && quietSince < 0)
      quietSince = pc::Now();
    if (quietSince >= 0 && pc::Now() - quietSince > 500000)
      break;
  }
  talker.Join();
  const long sent = talker.Sent();
  pc::RemoveSerialHardware();
  std::fprintf(stderr, "sent %ld received %ld overruns %ld\n", sent, received, overruns);
  std::_Exit(overruns == 0 && received >= sent * 9 / 10 && received <= sent ? 0 : 1);
}

TEST(HostSerialLine, APollingReaderKeepsUpWithASaturatedLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PollSaturatedLine(), ::testing::ExitedWithCode(0), "overruns 0");
}

}  // namespace
