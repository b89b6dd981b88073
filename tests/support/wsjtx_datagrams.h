// WSJT-X's UDP messages as a played WSJT-X sends them and as a test reads fixloc's, written out
// field by field from the protocol's definition (big-endian; a string is its 32-bit length and
// its bytes), independently of fixloc's own reader and writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::wsjtx {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline Bytes Utf8(const std::string& text) {
  // Sized first and filled: GCC 12 at -O3 warns falsely (-Warray-bounds) on an insert after U32.
  Bytes b(4 + text.size());
  const auto size = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}
inline Bytes Header(std::uint32_t schema, std::uint32_t type, const std::string& id) {
  Bytes b = U32(0xADBCCBDA);
  b += U32(schema);
  b += U32(type);
  b += Utf8(id);
  return b;
}
inline Bytes Heartbeat(const std::string& id, std::uint32_t maxSchema) {
  Bytes b = Header(2, 0, id);
  b += U32(maxSchema);
  b += Utf8("2.6.1");
  b += Utf8("");
  return b;
}
inline Bytes Status(const std::string& id, std::uint32_t schema, const std::string& grid) {
  Bytes b = Header(schema, 1, id);
  b += Bytes(8, 0);  // dial frequency
  for (const char* text : {"FT8", "", "", "FT8"})
    b += Utf8(text);
  b += Bytes{0, 0, 0};  // Tx enabled, transmitting, decoding
  b += U32(1500);
  b += U32(1500);
  b += Utf8("N0CALL");
  b += Utf8(grid);
  return b;
}

// A datagram's type, 0xffffffff when it is not one of the protocol's.
inline std::uint32_t TypeOf(const Bytes& d) {
  auto u32 = [&d](std::size_t at) {
    return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
           std::uint32_t{d[at + 2]} << 8 | d[at + 3];
  };
  return d.size() >= 16 && u32(0) == 0xADBCCBDA ? u32(8) : 0xFFFFFFFF;
}

// "GRID:xxxxxx" from a Location (type 11) datagram, or "" for anything else; its Id and schema.
inline std::string LocationIn(const Bytes& d, std::string* id = nullptr,
                              std::uint32_t* schema = nullptr) {
  auto u32 = [&d](std::size_t at) {
    return at + 4 <= d.size() ? std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
                                    std::uint32_t{d[at + 2]} << 8 | d[at + 3]
                              : 0xFFFFFFFF;
  };
  if (TypeOf(d) != 11)
    return "";
  const std::uint32_t idLength = u32(12);
  if (16 + std::size_t{idLength} + 4 > d.size())
    return "";
  if (id != nullptr)
    *id = std::string(d.begin() + 16, d.begin() + 16 + idLength);
  if (schema != nullptr)
    *schema = u32(4);
  const std::size_t at = 16 + idLength;
  const std::uint32_t length = u32(at);
  if (at + 4 + std::size_t{length} > d.size())
    return "";
  return std::string(d.begin() + static_cast<long>(at) + 4,
                     d.begin() + static_cast<long>(at + 4 + length));
}

}  // namespace testsupport::wsjtx
