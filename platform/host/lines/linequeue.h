// What a host source has delivered and the emulated line has not carried yet.
//
// Host sources (a serial device, a socket) deliver in blocks and may deliver faster than the
// programmed line could carry: a USB receiver ignores the baud rate, a network source bursts. The
// queue holds a bounded amount; what arrives while it is full is what the line could not carry,
// and is lost as it would be on a real line. The next character after a loss carries a mark, so
// that the UART reports it as an overrun. The UART takes characters from the queue at their line
// times, so what reaches it is never more than one queue's worth of line time behind the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace pc {

class LineInputQueue {
 public:
  // 256 characters: about a quarter of a second at 9600 baud.
  static constexpr std::size_t kDefaultCapacity = 256;

  explicit LineInputQueue(std::size_t capacity = kDefaultCapacity);

  // Bytes the host delivered at machine time `at`; what does not fit is lost. Returns how many
  // were kept.
  std::size_t Push(const std::uint8_t* bytes, std::size_t count, Micros at);
  // Takes the oldest byte. lostBefore: characters were lost just before this one.
  bool Pop(std::uint8_t& byte, bool& lostBefore);
  void Clear();

  bool Empty() const { return size_ == 0; }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return bytes_.size(); }
  // Machine time the oldest byte arrived, or kNever.
  Micros FrontTime() const { return size_ == 0 ? kNever : times_[head_]; }
  // Characters lost since the queue was made.
  std::uint64_t Lost() const { return lost_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<Micros> times_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t lost_ = 0;
  bool lossPending_ = false;  // the next byte pushed follows a loss
  std::vector<bool> lostBefore_;
};

}  // namespace pc
