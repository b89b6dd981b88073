// Text cut at a separator: the one loop for comma lists, path components and lines.
#pragma once

#include <string_view>

namespace pc {

// Calls onPart(text) for each run of text between separators, in order. Runs between two adjacent
// separators are empty and passed on; a separator at the very end starts no further run, so
// "a,b," gives "a" and "b", and "" gives nothing.
template <typename OnPart>
void ForEachPart(std::string_view text, char separator, OnPart&& onPart) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos)
      end = text.size();
    onPart(text.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace pc
