#include "platform/host/lines/streamline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace pc {

namespace {

constexpr Micros kMaxRetryBackoff = 100'000;
// Drain: besides the line time of what is queued, the far end gets this long to take it.
constexpr Micros kDrainGrace = 500'000;
constexpr int kDrainPollMs = 20;
// A burst larger than this many blocks is read on the next readable report.
constexpr int kReadsPerReport = 16;

}  // namespace

HostStreamLine::HostStreamLine(int fd, std::string name, HostIo& io, std::size_t inputCapacity)
    : fd_(fd), name_(std::move(name)), io_(io), input_(inputCapacity) {}

HostStreamLine::~HostStreamLine() {
  Close();
}

void HostStreamLine::Close() {
  if (fd_ < 0)
    return;
  Drain();
  io_.Close(fd_);
  fd_ = -1;
  hungUp_ = true;
}

void HostStreamLine::MarkHungUp() {
  hungUp_ = true;
  if (!output_.empty())
    DropOutput("the far end has gone");
}

void HostStreamLine::DropOutput(const char* why) {
  std::fprintf(stderr, "%s: %zu characters not sent: %s\n", name_.c_str(), output_.size(), why);
  output_.clear();
  retryAt_ = kNever;
}

void HostStreamLine::SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) {
  const int bits = 1 + dataBits + (parity == 'N' || parity == 'n' ? 0 : 1) + stopBits;
  const std::uint32_t rate = std::max<std::uint32_t>(1, baud);
  characterTime_ = std::max<Micros>(1, (Micros{bits} * 1000000 + rate - 1) / rate);
}

void HostStreamLine::SetModemOutputs(bool /*dtr*/, bool /*rts*/) {}

ModemInputs HostStreamLine::GetModemInputs() {
  if (hungUp_)
    return HungUpModemInputs();
  return ModemInputs{true, true, false, true};
}

// Input

Micros HostStreamLine::PollFrom() const {
  if (hungUp_ || fd_ < 0)
    return kNever;
  // A device's own pace: the device holds the rest until the UART has taken this block and the
  // program has come to a wait since (its looks in between bring nothing new), so that it has
  // read what the last block brought before the next one comes.
  if (PacedByDevice() &&
      (input_.Size() >= input_.Capacity() || BlockingWaitCount() == blockReadInWait_))
    return kNever;
  return restUntil_ == kNever ? 0 : restUntil_;
}

int HostStreamLine::HostFd() const {
  const Micros from = PollFrom();
  return from == 0 || (from != kNever && Now() >= from) ? fd_ : -1;
}

DeferredHostFd HostStreamLine::LaterHostFd() const {
  const Micros from = PollFrom();
  if (from == 0 || from == kNever)
    return {};
  return DeferredHostFd{fd_, from};
}

Micros HostStreamLine::NextReceiveTime() const {
  // Resting after a read needs no wake-up: the wait watches the descriptor again from the end of
  // the rest on (LaterHostFd).
  return input_.Empty() ? kNever : input_.FrontTime();
}

void HostStreamLine::HostReadable(Micros now) {
  if (hungUp_ || fd_ < 0)
    return;
  const bool devicePace = PacedByDevice();
  const Micros rest = (devicePace ? kDeviceBlockCharacters : kBlockCharacters) * characterTime_;
  // A block after more than two rests without one came on its own (a USB receiver's sentence or
  // packet): a rest after it would find nothing more and only cost a wait of its own, so the
  // descriptor is watched again at once. After a trickle's block it rests.
  const bool cameAlone = lastReadAt_ != kNever && now - lastReadAt_ > 2 * rest;
  restUntil_ = cameAlone ? kNever : now + rest;
  std::uint8_t block[1024];
  for (int reads = 0; reads < kReadsPerReport;) {
    // A device's own pace: one block per report, what does not fit staying with the device.
    const std::size_t want =
        devicePace ? std::min(kDeviceBlockBytes, input_.Capacity() - input_.Size()) : sizeof block;
    if (want == 0) {
      restUntil_ = kNever;  // more waits: read on as soon as the UART has taken this
      return;
    }
    const ssize_t n = io_.Read(fd_, block, want);
    if (n > 0) {
      input_.Push(block, static_cast<std::size_t>(n), now);
      blockReadInWait_ = BlockingWaitCount();
      lastReadAt_ = now;
      if (static_cast<std::size_t>(n) < want)
        return;
      if (devicePace) {
        restUntil_ = kNever;
        return;
      }
      ++reads;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    // End of file, or an error such as EIO when a pseudo-terminal's other side has closed.
    MarkHungUp();
    return;
  }
}

std::size_t HostStreamLine::DiscardReceived(Micros now, std::uint8_t& last) {
  std::size_t dropped = SerialLine::DiscardReceived(now, last);
  input_.Clear();
  if (hungUp_ || fd_ < 0)
    return dropped;
  // What the device holds came while nobody listened too. Bounded: a source faster than the
  // reads cannot keep this going.
  std::uint8_t block[1024];
  for (int reads = 0; reads < 4 * kReadsPerReport; ++reads) {
    const ssize_t n = io_.Read(fd_, block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        MarkHungUp();
      break;
    }
    dropped += static_cast<std::size_t>(n);
    last = block[n - 1];
  }
  restUntil_ = kNever;
  return dropped;
}

bool HostStreamLine::Receive(std::uint8_t& byte, Micros now) {
  if (now >= restUntil_)
    restUntil_ = kNever;
  if (input_.FrontTime() > now)
    return false;
  return input_.Pop(byte, receiveLost_);
}

// Output

Micros HostStreamLine::TransmitLead() const {
  return kLeadCharacters * characterTime_;
}

bool HostStreamLine::TransmitReady() const {
  return output_.size() < kMaxQueuedOutput;
}

void HostStreamLine::Transmit(std::uint8_t byte) {
  if (hungUp_ || fd_ < 0)
    return;  // nobody there: the modem inputs say so
  const Micros start = std::max(Now(), wireFree_);
  wireFree_ = start + characterTime_;
  if (output_.empty())
    queuedInWait_ = WaitCount();
  output_.push_back(Outgoing{byte, start});
}

bool HostStreamLine::WrittenAtOnce() const {
  return KernelPacesOutput() || PacedByDevice();
}

std::size_t HostStreamLine::BlockSize() const {
  if (WrittenAtOnce())
    return output_.size();
  return std::min<std::size_t>(output_.size(), kPacedBlockCharacters);
}

Micros HostStreamLine::BlockDue() const {
  if (WrittenAtOnce()) {
    // Once the program waits it has handed over what it had to send: one write for all of it.
    if (WaitCount() != queuedInWait_)
      return output_.front().wireStart;
    return output_.front().wireStart + characterTime_;
  }
  return output_[BlockSize() - 1].wireStart + characterTime_;
}

Micros HostStreamLine::NextServiceTime() const {
  if (output_.empty())
    return kNever;
  if (retryAt_ != kNever)
    return retryAt_;
  return BlockDue();
}

void HostStreamLine::Service(Micros now) {
  if (output_.empty() || now < NextServiceTime())
    return;
  if (WriteQueued(now, false)) {
    retryAt_ = kNever;
    retryBackoff_ = 1000;
    queuedInWait_ = WaitCount();  // what is left goes at its own time
  } else if (!output_.empty() && !hungUp_) {
    retryAt_ = now + retryBackoff_;
    retryBackoff_ = std::min(kMaxRetryBackoff, retryBackoff_ * 2);
  }
}

bool HostStreamLine::WriteQueued(Micros now, bool all) {
  std::uint8_t block[1024];
  while (!output_.empty() && fd_ >= 0) {
    if (!all && BlockDue() > now)
      return true;  // the rest is not due yet
    const std::size_t n = std::min(all ? output_.size() : BlockSize(), sizeof block);
    for (std::size_t i = 0; i < n; ++i)
      block[i] = output_[i].byte;
    const ssize_t written = io_.Write(fd_, block, n);
    if (written > 0) {
      // A short write keeps the rest for the next round.
      output_.erase(output_.begin(), output_.begin() + written);
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    MarkHungUp();
    return false;
  }
  return true;
}

bool HostStreamLine::Drain() {
  if (fd_ < 0 || output_.empty())
    return true;
  const Micros lineTime = static_cast<Micros>(output_.size()) * characterTime_;
  int polls = static_cast<int>((lineTime + kDrainGrace) / (kDrainPollMs * 1000)) + 1;
  // Every round either writes something or waits a poll for room; both are counted, so a host
  // that keeps answering "ready" without taking anything cannot hold the close up.
  for (int rounds = 0; !output_.empty() && !hungUp_ && rounds < 4 * polls; ++rounds) {
    if (WriteQueued(Now(), true))
      break;
    if (hungUp_ || polls-- <= 0)
      break;
    pollfd p{fd_, POLLOUT, 0};
    io_.Poll(&p, 1, kDrainPollMs);
  }
  if (output_.empty())
    return true;
  if (!hungUp_)
    DropOutput("the far end did not take them before the line was closed");
  return false;
}

}  // namespace pc
