// A program module that reaches the host: the environment and a terminal through declarations of
// its own, a file, standard output and error, the clock's time (both libraries'), the standard
// library's threads and a function of the host side that is not the run-time's text files.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

extern "C" char* getenv(const char* name) noexcept;
extern "C" int isatty(int fd) noexcept;

namespace pc {
int HostOnly();
}

int Reach(const char* text, unsigned n) {
  std::FILE* f = std::fopen("VHFQTH.DAT", "w");
  std::fwrite(text, 1, n, stdout);
  std::fprintf(stderr, "%u\n", n);
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return isatty(0) + (getenv("FIXLOC_WSJTX") != nullptr) + pc::HostOnly() + (f != nullptr) +
         static_cast<int>(std::thread::hardware_concurrency()) +
         static_cast<int>(std::time(nullptr) + now);
}
