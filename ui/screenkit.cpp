/*
 * Gives the screens their shared colours, positioned writes, cursor shape and tones.
 * SetColorScheme fills the scheme that the colour setters read, so it has to run first. Colours
 * stay in force after a call, except that highlighted writing returns to normal ones.
 */
#include "ui/screenkit.h"

#include <algorithm>

#include "platform/devices/screen.h"
#include "platform/devices/speaker.h"
#include "platform/machine/dataseg.h"

namespace lunecho {
namespace {

// The three colours SetColorScheme puts in place; they move with the program's data.
struct ColorScheme {
  std::uint8_t normalTextColor;
  std::uint8_t labelColor;
  std::uint8_t valueColor;
};

pc::DataVar<ColorScheme> Scheme;

constexpr std::size_t kMaxScreenText = 80;

// Cuts at one screen row's 80 characters; shorter and empty text passes unchanged.
std::string_view Clip(std::string_view text) {
  return text.substr(0, std::min(text.size(), kMaxScreenText));
}

}  // namespace

void SetColorScheme() {
  Scheme->normalTextColor = 14;
  Scheme->labelColor = 11;
  Scheme->valueColor = 7;
}

void SetNormalColors() {
  pc::SetTextColor(Scheme->normalTextColor);
  pc::SetTextBackground(NormalBackground);
}

// Leaves the background alone, unlike SetNormalColors, so it must already be right.
void SetLabelColor() {
  pc::SetTextColor(Scheme->labelColor);
}

void SetValueColor() {
  pc::SetTextColor(Scheme->valueColor);
}

void WriteAt(int column, int row, std::string_view text) {
  pc::GotoXY(column, row);
  pc::WriteText(Clip(text));
}

void WriteHighlighted(int column, int row, std::string_view text) {
  pc::SetTextColor(HighlightTextColor);
  pc::SetTextBackground(HighlightBackground);
  WriteAt(column, row, text);
  SetNormalColors();
}

// Clears with the current background and leaves the cursor at the given column.
void ClearToEndOfLine(int column, int row) {
  pc::GotoXY(column, row);
  pc::ClearToEndOfRow();
}

// Rounds down: 31 characters give 15.
int HalfLength(std::string_view text) {
  return static_cast<int>(Clip(text).size() / 2);
}

void ShowCursor() {
  // Mode 7 (monochrome adapter) has a 14-line character cell; colour modes have 8.
  if ((pc::BiosVideoMode() & 7) == 7) {
    pc::BiosSetCursorShape(12, 13);
  } else {
    pc::BiosSetCursorShape(6, 7);
  }
}

// Frequency in hertz, then length in milliseconds; the call lasts as long as the tone.
void ErrorTone() {
  pc::PlayTone(800, 150);
}

void PromptTone() {
  pc::PlayTone(900, 50);
}

}  // namespace lunecho
