// What the peers of the hand-overs send: WSJT-X's datagrams and JS8Call's lines, from any local
// program. Each is read or refused, and whatever a reader takes from it reaches the screen's
// words only escaped and cut.
//
// Input: the first byte chooses the reader (even: a WSJT-X datagram, odd: a JS8Call line), the
// rest is the datagram or the line.
//
// Checked:
// - a datagram read as a message has a schema fixloc reads, and its Id and DE grid shown in the
//   hand-over's words hold no control character and stay within the screen's 80 columns;
// - a JS8Call line read as a message gives the same of its value in JS8Call's words;
// - neither reader reads outside the input (ASan) nor takes long over it (libFuzzer's timeout).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "position/handover.h"
#include "position/js8call.h"
#include "position/js8callmsg.h"
#include "position/wsjtxmsg.h"

namespace {

// No control character, and at most 80 characters as ShownText counts them (a character of
// UTF-8 one, whatever its bytes).
void CheckScreenLine(const std::string& line) {
  const bool control = std::any_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  if (control || characters > 80) {
    std::fprintf(stderr, "not a screen line (%td characters): %s\n", characters, line.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    fixloc::wsjtx::Message m;
    if (fixloc::wsjtx::ReadMessage(rest, m) != fixloc::wsjtx::ReadResult::kMessage)
      return 0;
    if (m.schema < fixloc::wsjtx::kLowestSchema || m.schema > fixloc::wsjtx::kHighestSchema)
      std::abort();
    fixloc::HandOverOutcome outcome;
    outcome.id = m.id;
    outcome.grid = m.deGrid.value_or("");
    for (const auto kind : {fixloc::HandOverOutcome::kTaken, fixloc::HandOverOutcome::kNotTaken,
                            fixloc::HandOverOutcome::kNotConfirmed}) {
      outcome.kind = kind;
      std::string second;
      CheckScreenLine(fixloc::HandOverText(outcome, "JO59MX", "127.0.0.1:2237", &second));
      CheckScreenLine(second);
    }
    return 0;
  }
  const std::string_view line(reinterpret_cast<const char*>(rest.data()), rest.size());
  fixloc::js8call::Message m;
  if (!fixloc::js8call::ReadMessage(line, m))
    return 0;
  fixloc::Js8CallOutcome outcome;
  outcome.grid = m.value;
  for (const auto kind : {fixloc::Js8CallOutcome::kNotTaken, fixloc::Js8CallOutcome::kNotItsApi}) {
    outcome.kind = kind;
    std::string second;
    CheckScreenLine(fixloc::Js8CallText(outcome, "EM28OW", "127.0.0.1:2442", &second));
    CheckScreenLine(second);
  }
  return 0;
}
