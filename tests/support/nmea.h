// Sentences for the tests' receivers, their checksums worked out here rather than by the code
// under test.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// "$" body "*" checksum CR LF.
inline std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (const char c : body)
    sum ^= static_cast<unsigned char>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + body + "*" + hex + "\r\n";
}

// fixloc's standard error without its note on the station clock, which a sentence of a fixed time
// (a recording, a played peer), not now's, brings.
inline std::string WithoutClockNote(const std::string& errors) {
  std::string kept;
  for (std::size_t at = 0; at < errors.size();) {
    std::size_t end = errors.find('\n', at);
    end = end == std::string::npos ? errors.size() : end + 1;
    const std::string line = errors.substr(at, end - at);
    if (line.rfind("fixloc: the system clock is ", 0) != 0)
      kept += line;
    at = end;
  }
  return kept;
}

}  // namespace testsupport
