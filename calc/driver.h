// The calculator's main program: start-up, the key loop and the way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/dataseg.h"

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

// The directory part of a program path, with its trailing separator; "" for "".
// Kept whole: a host path is not bound by the 79 characters of a DOS path.
std::string_view DirectoryOf(std::string_view programPath);

// programPath: the program's own full path as the system reports it ("" when unknown).
// Start-up (the screen drawn, the keyboard emptied), the key loop until Ctrl-End, the save
// question, and the screen given back in its start-up colours. Returns instead of ending the
// program, so that the caller halts through the exit chain (and tests can look at the result).
void RunCalculator(std::string_view programPath);

// The three phases one by one (tests drive them separately).
void StartCalculator(std::string_view programPath);
void RunKeyLoop();
void EndCalculator();

}  // namespace lunecho
