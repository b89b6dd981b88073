// The look for other holders of a device, with a number of extra processes of this user beside the
// machine's own (each holding what a shell's child holds: its terminal, three descriptors): CPU
// per look (user + system, the process's CPU clock), median and range of the runs.
//   holders [EXTRA_PROCESSES [RUNS]]   (default 5000, 21)
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/lines/holders.h"

namespace {

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int extra = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return 1;
  const std::string slave = ptsname(master);
  std::vector<pid_t> children;
  for (int i = 0; i < extra; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(master);
      pause();
      _exit(0);
    }
    if (child < 0)
      break;
    children.push_back(child);
  }
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const double start = CpuMs();
    const std::size_t found = pc::ProcessesHolding(slave).size();
    ms.push_back(CpuMs() - start);
    if (found != 0)
      std::fprintf(stderr, "holders: %zu holders found\n", found);
  }
  for (const pid_t child : children)
    kill(child, SIGKILL);
  for (const pid_t child : children)
    waitpid(child, nullptr, 0);
  std::sort(ms.begin(), ms.end());
  std::printf("%zu extra processes: %.2f ms CPU a look (median of %d; %.2f to %.2f)\n",
              children.size(), ms[ms.size() / 2], runs, ms.front(), ms.back());
  return 0;
}
