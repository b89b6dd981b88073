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

}  // namespace testsupport
