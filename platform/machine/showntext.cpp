#include "platform/machine/showntext.h"

#include <cstdint>

namespace pc {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string HexEscape(const char* prefix, unsigned value, int digits) {
  std::string out = prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHex[(value >> shift) & 0xF];
  return out;
}

std::string EscapeControl(unsigned char ch) {
  switch (ch) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case 0x1B:
      return "\\e";
    default:
      return HexEscape("\\x", ch, 2);
  }
}

// The length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 when it is not one: overlong
// forms, surrogates and values past U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t limit) {
  constexpr std::string_view kCut = "...";
  std::string out;
  std::size_t shown = 0;        // characters of `out` as a terminal counts them
  std::size_t fitsWithCut = 0;  // how much of `out` may stand before the cut mark
  for (std::size_t at = 0; at < text.size();) {
    const auto ch = static_cast<unsigned char>(text[at]);
    std::string piece;
    std::size_t consumed = 1;
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (ch < 0x20 || ch == 0x7F) {
      piece = EscapeControl(ch);
    } else if (ch == '\\') {
      piece = "\\\\";
    } else if (ch < 0x80) {
      piece = static_cast<char>(ch);
    } else if ((length = Utf8Length(text, at, code)) == 0) {
      piece = HexEscape("\\x", ch, 2);
    } else if (code <= 0x9F) {
      piece = HexEscape("\\u", code, 4);
      consumed = length;
    } else {
      piece.assign(text.substr(at, length));
      consumed = length;
    }
    // An escape is as wide as its text; a character of UTF-8 counts one.
    const std::size_t width = consumed > 1 && code > 0x9F ? 1 : piece.size();
    if (shown + width + kCut.size() <= limit)
      fitsWithCut = out.size() + piece.size();
    if (shown + width > limit)
      return out.substr(0, fitsWithCut) + std::string(kCut.substr(0, limit));
    out += piece;
    shown += width;
    at += consumed;
  }
  return out;
}

}  // namespace pc
