// Whether a line of a program's words may stand on an 80-column terminal as it is: at most 80
// characters, none of them a control character or DEL (outside text in it shown escaped).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace testsupport {

inline ::testing::AssertionResult IsScreenLine(const std::string& line) {
  if (line.size() > 80)
    return ::testing::AssertionFailure() << line.size() << " characters: " << line;
  if (std::any_of(line.begin(), line.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return ::testing::AssertionFailure() << "a control character in: " << line;
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
