// What a program module may do: compute, format into a buffer, keep strings and containers, and
// call another program module, a model and the run-time's text files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pc {
int OtherModel();
int TextFileCall();
}  // namespace pc

int OtherProgram();

std::string Quiet(const char* text, std::vector<double>& values) {
  char line[32];
  std::snprintf(line, sizeof line, "%d %zu", pc::OtherModel() + pc::TextFileCall() + OtherProgram(),
                std::strlen(text));
  std::sort(values.begin(), values.end());
  values.push_back(std::sqrt(values.empty() ? 2.0 : values.front()));
  return std::string(line) + std::to_string(values.back());
}
