// How a PC text attribute is shown on a terminal with a given number of colours.
#pragma once

#include <cstdint>

namespace pc {

struct TerminalLook {
  int foreground = -1;  // terminal colour number (ANSI order, or a 256-colour palette entry)
  int background = -1;  // -1: none (no colour support)
  bool bold = false;
  bool reverse = false;
  bool blink = false;
};

// colours: the terminal's colour count (256 or more, 16, 8, or below 8 for none).
// 256 colours: the PC's 16 colours as the nearest entries of the fixed part of the palette
// (16-255), which user themes do not change. 16: the terminal's own 16 colours, IRGB turned into
// ANSI order. 8: the dark colours, bright foregrounds in bold. None: dark backgrounds (black,
// blue) are plain, any other background is reverse video, bright foregrounds are bold.
TerminalLook LookForAttribute(std::uint8_t attribute, int colours);

// The ANSI colour number (0-7) of a PC colour's low three bits (PC: 1 blue, 4 red; ANSI: 1 red,
// 4 blue).
int AnsiColorOf(int pcColor);

}  // namespace pc
