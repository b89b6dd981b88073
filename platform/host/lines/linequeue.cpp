/*
 * A ring where byte, arrival time and loss mark share one slot; when full, it drops new bytes, not
 * old ones.
 */
#include "platform/host/lines/linequeue.h"

#include <algorithm>

namespace pc {

// One slot at least: Push and Pop divide by the size.
LineInputQueue::LineInputQueue(std::size_t capacity)
    : bytes_(std::max<std::size_t>(1, capacity)),
      times_(bytes_.size()),
      lostBefore_(bytes_.size()) {}

std::size_t LineInputQueue::Push(const std::uint8_t* bytes, std::size_t count, Micros at) {
  const std::size_t kept = std::min(count, bytes_.size() - size_);
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t slot = (head_ + size_) % bytes_.size();
    bytes_[slot] = bytes[i];
    times_[slot] = at;
    lostBefore_[slot] = lossPending_;
    lossPending_ = false;
    ++size_;
  }
  // With 250 of 256 slots taken, 10 bytes leave 4 lost; the next byte kept carries the mark.
  if (kept < count) {
    lost_ += count - kept;
    lossPending_ = true;
  }
  return kept;
}

bool LineInputQueue::Pop(std::uint8_t& byte, bool& lostBefore) {
  if (size_ == 0)
    return false;
  byte = bytes_[head_];
  lostBefore = lostBefore_[head_];
  head_ = (head_ + 1) % bytes_.size();
  --size_;
  return true;
}

// The total in lost_ survives.
void LineInputQueue::Clear() {
  head_ = 0;
  size_ = 0;
  lossPending_ = false;
}

}  // namespace pc
