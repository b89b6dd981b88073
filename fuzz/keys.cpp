// The terminal's key decoder: what a terminal sends, in batches as the reads deliver it, becomes
// the key codes a DOS program reads (a plain key is one code, an extended key 0 and a second
// code).
//
// Input: the first byte chooses whether End means Ctrl-End; then one event per byte: FF ends a
// batch (nothing more to read for now) a millisecond after the last, FE is the front end waking
// up with nothing read 60 ms later, E0-F6 is a named key the terminal library decoded (FeedKey),
// F7 takes the next two bytes as one character (big-endian), any other byte is the character of
// that code.
//
// Checked:
// - the codes read as whole keys: an extended key never lacks its second code;
// - without ESC in the input every character and named key is accounted for: one key each,
//   except characters the PC has no code for, and every Ctrl-C is the plain key of code 3;
// - never stuck: once a batch has ended and the wait for the rest of a sequence is over, no byte
//   is held back, and a key typed next comes through as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/terminal/keydecode.h"

namespace {

constexpr int kHostKeyCount = static_cast<int>(pc::HostKey::F10) + 1;

[[noreturn]] void Violated(const char* what, const std::string& codes) {
  std::fprintf(stderr, "key decoder: %s (codes:", what);
  for (const char c : codes)
    std::fprintf(stderr, " %u", static_cast<unsigned char>(c));
  std::fprintf(stderr, ")\n");
  std::abort();
}

// The number of keys in a run of codes; -1 when the run ends inside an extended key.
long KeysIn(const std::string& codes) {
  long keys = 0;
  for (std::size_t i = 0; i < codes.size(); ++i, ++keys) {
    if (codes[i] == '\0' && ++i == codes.size())
      return -1;
  }
  return keys;
}

// The number of plain (not extended) keys of code 3 in a whole run of codes.
long CtrlCKeysIn(const std::string& codes) {
  long n = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == '\0')
      ++i;  // the second code of an extended key (Ctrl-@ is the extended 3)
    else if (codes[i] == '\3')
      ++n;
  }
  return n;
}

// The number of keys one character should give when no escape sequence is in play.
long KeysFor(char32_t ch) {
  if (ch < 32 || ch == 127)
    return 1;
  return pc::UnicodeToCp437(ch) != 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const bool endMeansCtrlEnd = (data[0] & 1) != 0;
  pc::InputDecoder decoder(endMeansCtrlEnd);
  std::string codes;
  bool sawEscape = false;
  long ctrlC = 0;
  long expectedKeys = 0;
  std::int64_t now = 0;

  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0xFF || b == 0xFE) {
      now += b == 0xFF ? 1000 : 60000;
      decoder.EndOfBatchAt(now);
      codes += decoder.Take();
      continue;
    }
    if (b >= 0xE0 && b < 0xE0 + kHostKeyCount) {
      decoder.FeedKey(static_cast<pc::HostKey>(b - 0xE0));
      ++expectedKeys;
      continue;
    }
    char32_t ch = b;
    if (b == 0xF7) {
      if (i + 2 >= size)
        break;
      ch = static_cast<char32_t>(data[i + 1] << 8 | data[i + 2]);
      i += 2;
    }
    sawEscape = sawEscape || ch == 27;
    ctrlC += ch == 3 ? 1 : 0;
    expectedKeys += KeysFor(ch);
    decoder.Feed(ch);
  }
  // The last batch, then the front end's wake-up at the deadline it was given.
  decoder.EndOfBatchAt(now);
  if (decoder.Waiting())
    decoder.EndOfBatchAt(decoder.SequenceDeadline());
  codes += decoder.Take();

  const long keys = KeysIn(codes);
  if (keys < 0)
    Violated("an extended key lacks its second code", codes);
  if (!sawEscape && keys != expectedKeys)
    Violated("a character or key was lost or doubled", codes);
  if (!sawEscape && CtrlCKeysIn(codes) != ctrlC)
    Violated("Ctrl-C did not come through as the key of code 3", codes);
  if (decoder.Waiting())
    Violated("still waiting for a sequence after its deadline", codes);

  decoder.Feed(U'a');
  decoder.EndOfBatch();
  const std::string next = decoder.Take();
  if (next != "a")
    Violated("the key typed next did not come through as itself", next);
  return 0;
}
