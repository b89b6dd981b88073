/*
 * Compacts each read in place, settling at a line's first byte whether that line stays.
 */
#include "platform/host/lines/gpsdfilter.h"

namespace pc {

std::size_t GpsdStreamFilter::Filter(std::uint8_t* data, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = data[i];
    if (state_ == State::kLineStart)
      state_ = byte == '{' ? State::kSkipping : State::kPassing;
    if (state_ == State::kPassing)
      data[kept++] = byte;
    // Checked after the copy, so a newline is kept or dropped with its line.
    if (byte == '\n')
      state_ = State::kLineStart;
  }
  return kept;
}

}  // namespace pc
