// Tests that need something from the machine (a tool, a built program, a privilege). Under CI
// (the environment variable CI set and not empty) a test that cannot run fails, so that green
// means it ran; elsewhere it is skipped, saying why.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace testsupport

// Ends the current test (or fixture SetUp) unless condition holds: a failure under CI, a skip
// with the reason elsewhere. Use it in functions that return void, as GTEST_SKIP.
#define RequireOrSkip(condition, why)                                       \
  do {                                                                      \
    if (!(condition)) {                                                     \
      if (::testsupport::InCi())                                            \
        GTEST_FAIL() << "cannot run (CI is set, so this fails): " << (why); \
      else                                                                  \
        GTEST_SKIP() << (why);                                              \
    }                                                                       \
  } while (false)
