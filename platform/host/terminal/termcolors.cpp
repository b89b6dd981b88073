#include "platform/host/terminal/termcolors.h"

#include <array>

namespace pc {
namespace {

// The PC's colours (black, blue, green, cyan, red, magenta, brown, light grey, and their bright
// forms) as the nearest entries of the 6x6x6 colour cube and the grey ramp of a 256-colour palette.
constexpr std::array<int, 16> kPalette256 = {16,  19, 34, 37, 124, 127, 130, 248,
                                             240, 63, 83, 87, 203, 207, 227, 231};

}  // namespace

int AnsiColorOf(int pcColor) {
  const int c = pcColor & 7;
  return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
}

TerminalLook LookForAttribute(std::uint8_t attribute, int colours) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  TerminalLook look;
  look.blink = (attribute & 0x80) != 0;
  if (colours >= 256) {
    look.foreground = kPalette256[static_cast<std::size_t>(fg)];
    look.background = kPalette256[static_cast<std::size_t>(bg)];
  } else if (colours >= 16) {
    look.foreground = AnsiColorOf(fg) + (fg >= 8 ? 8 : 0);
    look.background = AnsiColorOf(bg);
  } else if (colours >= 8) {
    look.foreground = AnsiColorOf(fg);
    look.background = AnsiColorOf(bg);
    look.bold = fg >= 8;
  } else {
    look.bold = fg >= 8;
    look.reverse = bg >= 2;
  }
  return look;
}

}  // namespace pc
