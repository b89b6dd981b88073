// Tests that need something from the machine (a tool, a built program, a privilege). Under CI
// (the environment variable CI set and not empty) a test that cannot run fails, so that green
// means it ran; elsewhere it is skipped, saying why.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// The ordinary user's pass of .ci/run sets CI_ORDINARY_USER: there a test that needs root is
// skipped, as the root pass runs it.
inline bool InCiAsOrdinaryUser() {
  const char* ordinary = std::getenv("CI_ORDINARY_USER");
  return InCi() && ordinary != nullptr && *ordinary != '\0';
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

// RequireOrSkip for root, which the ordinary user's pass of CI does not have.
#define RequireRootOrSkip(why)                                    \
  do {                                                            \
    if (::geteuid() != 0 && ::testsupport::InCiAsOrdinaryUser())  \
      GTEST_SKIP() << "the root pass of CI runs this: " << (why); \
    RequireOrSkip(::geteuid() == 0, why);                         \
  } while (false)
