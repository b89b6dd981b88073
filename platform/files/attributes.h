// DOS file attributes (INT 21h function 43h, get attributes) of a host file.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// Fills `attributes` and returns 0, or returns the I/O error number (2 when there is no such
// file). A file whose owner may not write it is read-only, whoever asks: DOS refuses to write a
// read-only file even for a privileged user.
int GetFileAttributes(const std::string& path, std::uint8_t& attributes);

}  // namespace pc
