// What a model may do: compute, format into memory, keep memory, read the clock's time, report
// on standard error, and call another model.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc {
int OtherModel();
}

std::string Quiet(const char* text, char* to) {
  std::memcpy(to, text, std::strlen(text));
  char line[32];
  std::snprintf(line, sizeof line, "%d", pc::OtherModel());
  std::fprintf(stderr, "%s\n", line);
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(line) + std::to_string(now);
}
