// The calculator's state between key presses, which the driver and the field editors share,
// and the screen facts both need.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine/dataseg.h"

namespace lunecho {

// Key codes the driver acts on (an extended key's second code).
inline constexpr std::uint8_t KeyEnter = 13;
inline constexpr std::uint8_t KeyCtrlU = 21;
inline constexpr std::uint8_t KeyBlank = 32;
inline constexpr std::uint8_t KeyUp = 72;
inline constexpr std::uint8_t KeyLeft = 75;
inline constexpr std::uint8_t KeyRight = 77;
inline constexpr std::uint8_t KeyDown = 80;
inline constexpr std::uint8_t KeyCtrlEnd = 117;

inline constexpr int FieldCount = 10;

// The driver's state between key presses. The field editors read and change it too.
struct DriverStateRecord {
  std::uint8_t CurrentDataSet;  // 1 to 5
  std::int16_t CurrentField;    // 1 to 10 between key presses
  bool DataChanged;             // only ever goes from false to true
  std::uint8_t LastKey;
  std::int16_t ValueColumn;
};

extern pc::DataVar<DriverStateRecord> DriverState;

// The screen row of each input field (1 to 10).
int FieldRow(int field);

}  // namespace lunecho
