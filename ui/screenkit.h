// The calculator's colour scheme and screen primitives, over the platform's text screen and
// speaker.
#pragma once

#include <cstdint>
#include <string_view>

namespace lunecho {

inline constexpr int NormalBackground = 1;     // blue
inline constexpr int HighlightTextColor = 15;  // white
inline constexpr int HighlightBackground = 4;  // red

void SetColorScheme();  // NormalTextColor 14, LabelColor 11, ValueColor 7
void SetNormalColors();
void SetLabelColor();
void SetValueColor();
void WriteAt(int column, int row, std::string_view text);
void WriteHighlighted(int column, int row, std::string_view text);
void ClearToEndOfLine(int column, int row);
int HalfLength(std::string_view text);
void ShowCursor();
void ErrorTone();
void PromptTone();

}  // namespace lunecho
