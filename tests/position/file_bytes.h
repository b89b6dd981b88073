// Reading a file back byte for byte, for the tests of the location file.
#pragma once

#include <cstdio>
#include <string>

namespace fixloc::testing {

// The whole file as bytes ("" when it cannot be read). Through stdio: GCC 12 at -O2 warns falsely
// on reading a file through istreambuf_iterator.
inline std::string ReadWholeFile(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  std::fclose(f);
  return text;
}

}  // namespace fixloc::testing
