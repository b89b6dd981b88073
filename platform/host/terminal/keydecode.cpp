#include "platform/host/terminal/keydecode.h"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/devices/screen.h"

namespace pc {
namespace {

std::string Extended(std::uint8_t scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

constexpr char kEscape = 27;

// Sequences after ESC that terminals send for keys, in the forms of xterm, VT220, rxvt and the
// Linux console.
struct SequenceKey {
  std::string_view sequence;
  HostKey key;
};
constexpr std::array<SequenceKey, 33> kSequences = {{
    {"[A", HostKey::Up},         {"[B", HostKey::Down},       {"[C", HostKey::Right},
    {"[D", HostKey::Left},       {"OA", HostKey::Up},         {"OB", HostKey::Down},
    {"OC", HostKey::Right},      {"OD", HostKey::Left},       {"[H", HostKey::Home},
    {"OH", HostKey::Home},       {"[1~", HostKey::Home},      {"[7~", HostKey::Home},
    {"[F", HostKey::End},        {"OF", HostKey::End},        {"[4~", HostKey::End},
    {"[8~", HostKey::End},       {"[1;5F", HostKey::CtrlEnd}, {"[8^", HostKey::CtrlEnd},
    {"[4;5~", HostKey::CtrlEnd}, {"[5~", HostKey::PageUp},    {"[6~", HostKey::PageDown},
    {"[2~", HostKey::Insert},    {"[3~", HostKey::Delete},    {"OM", HostKey::Enter},
    {"OP", HostKey::F1},         {"OQ", HostKey::F2},         {"OR", HostKey::F3},
    {"OS", HostKey::F4},         {"[[A", HostKey::F1},        {"[[B", HostKey::F2},
    {"[[C", HostKey::F3},        {"[[D", HostKey::F4},        {"[[E", HostKey::F5},
}};

}  // namespace

std::string DosCodesForKey(HostKey key, bool endMeansCtrlEnd) {
  switch (key) {
    case HostKey::Up:
      return Extended(72);
    case HostKey::Down:
      return Extended(80);
    case HostKey::Left:
      return Extended(75);
    case HostKey::Right:
      return Extended(77);
    case HostKey::Home:
      return Extended(71);
    case HostKey::End:
      return Extended(endMeansCtrlEnd ? 117 : 79);
    case HostKey::CtrlEnd:
      return Extended(117);
    case HostKey::PageUp:
      return Extended(73);
    case HostKey::PageDown:
      return Extended(81);
    case HostKey::Insert:
      return Extended(82);
    case HostKey::Delete:
      return Extended(83);
    case HostKey::Enter:
      return "\r";
    case HostKey::Backspace:
      return "\b";
    default:
      break;
  }
  // F1-F10 have the scan codes 59-68.
  const int n = static_cast<int>(key) - static_cast<int>(HostKey::F1);
  return Extended(static_cast<std::uint8_t>(59 + n));
}

std::uint8_t UnicodeToCp437(char32_t ch) {
  if (ch >= 32 && ch < 127)
    return static_cast<std::uint8_t>(ch);
  for (int code = 128; code < 256; ++code)
    if (Cp437ToUnicode(static_cast<std::uint8_t>(code)) == ch)
      return static_cast<std::uint8_t>(code);
  return 0;
}

void InputDecoder::Feed(char32_t ch) {
  if (escape_) {
    if (sequence_.empty()) {
      if (ch == '[' || ch == 'O') {
        sequence_ += static_cast<char>(ch);
        return;
      }
      // ESC and a character: the Escape key, then that character (as Alt-key combinations are).
      escape_ = false;
      out_ += kEscape;
    } else {
      if (ch < 0x20 || ch > 0x7E) {
        // Not part of any sequence: drop what was collected and take the character afresh.
        escape_ = false;
        sequence_.clear();
      } else {
        sequence_ += static_cast<char>(ch);
        // A CSI sequence ends with a byte from 0x40 to 0x7E; after SS3 (ESC O) one byte follows.
        // rxvt's Ctrl forms end with '^', which is such a byte too.
        // The Linux console's F1-F5 are ESC [ [ and a letter.
        const bool ends = sequence_[0] == 'O'
                              ? sequence_.size() == 2
                              : sequence_.size() >= 2 && ch >= 0x40 && sequence_ != "[[";
        if (ends)
          FinishSequence();
        return;
      }
    }
  }
  switch (ch) {
    case 27:
      escape_ = true;
      return;
    case '\r':
    case '\n':
      out_ += '\r';
      return;
    case 127:
    case 8:
      out_ += '\b';
      return;
    default:
      break;
  }
  if (ch == 0) {
    // Ctrl-@ (Ctrl-2): a plain 0 would announce an extended key and swallow the next one, so the
    // BIOS gives it as the extended key 3.
    out_ += Extended(3);
    return;
  }
  if (ch < 32) {
    out_ += static_cast<char>(ch);
    return;
  }
  if (const std::uint8_t code = UnicodeToCp437(ch); code != 0)
    out_ += static_cast<char>(code);
}

void InputDecoder::FinishSequence() {
  for (const SequenceKey& s : kSequences) {
    if (s.sequence == sequence_) {
      out_ += DosCodesForKey(s.key, endMeansCtrlEnd_);
      break;
    }
  }
  escape_ = false;
  sequence_.clear();
}

void InputDecoder::FeedKey(HostKey key) {
  if (escape_ && sequence_.empty()) {
    out_ += kEscape;
    escape_ = false;
  }
  out_ += DosCodesForKey(key, endMeansCtrlEnd_);
}

void InputDecoder::EndOfBatch() {
  // A sequence already begun may still be arriving; a lone ESC is the key itself.
  if (escape_ && sequence_.empty()) {
    out_ += kEscape;
    escape_ = false;
  }
}

void InputDecoder::SequenceWaitOver() {
  if (escape_ && sequence_.size() <= 1) {
    out_ += kEscape;
    out_ += sequence_;
  }
  escape_ = false;
  sequence_.clear();
}

void InputDecoder::EndOfBatchAt(std::int64_t now) {
  EndOfBatch();
  if (!Waiting()) {
    deadline_ = INT64_MAX;
  } else if (deadline_ == INT64_MAX) {
    deadline_ = now + kSequenceWaitMicros;
  } else if (now >= deadline_) {
    SequenceWaitOver();
    deadline_ = INT64_MAX;
  }
}

std::string InputDecoder::Take() {
  return std::exchange(out_, std::string());
}

}  // namespace pc
