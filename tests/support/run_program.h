// Running a program to its end from a test: standard input from /dev/null, standard output and
// standard error apart, extra environment variables, a bound on the time it may take.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not end by itself (killed after the bound, or not started)
  std::string out;
  std::string err;
};

// env: "NAME=value" entries put over the test's own environment (an entry "NAME=" empties it).
inline ProgramRun RunProgram(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {}, int timeoutMs = 30000) {
  ChildProcess child(argv, env, "", true);
  ProgramRun run;
  if (child.Pid() <= 0)
    return run;
  run.exitCode = child.Finish(timeoutMs);
  run.out = child.output;
  run.err = child.errors;
  return run;
}

}  // namespace testsupport
