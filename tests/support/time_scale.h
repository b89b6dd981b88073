// Runs of fixloc (and lunecho) whose test is about the dialogue, not the host's timing, let the
// emulated machine's clock run this many times faster: time-outs and end delays take a tenth as
// long.
#pragma once

#include <string>

namespace testsupport {

inline constexpr int kFixlocTimeScale = 10;

// The environment entry that sets it.
inline std::string FixlocTimeScaleSetting() {
  return "FIXLOC_TEST_TIME_SCALE=" + std::to_string(kFixlocTimeScale);
}

// lunecho's the same way, for a test of a notice's text, not of its pause.
inline std::string LunechoTimeScaleSetting() {
  return "LUNECHO_TEST_TIME_SCALE=" + std::to_string(kFixlocTimeScale);
}

}  // namespace testsupport
