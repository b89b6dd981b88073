// A model that reaches the host: through a declaration of its own, the environment, a file, a
// function of the host side, a sleep and the standard library's threads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" int isatty(int fd) noexcept;

namespace pc {
int HostOnly();
}

int Reach() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::FILE* f = std::fopen("x", "r");
  return isatty(0) + (std::getenv("HOME") != nullptr) + pc::HostOnly() + (f != nullptr) +
         static_cast<int>(std::thread::hardware_concurrency());
}
