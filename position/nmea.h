// NMEA 0183 in two layers: the packet layer finds a sentence among the receiver's characters and
// checks its frame (a "$" start, a "*" end, the checksum when one follows); the decoders, one per
// sentence kind, each read a checked sentence's fields once into a record (GgaRecord in
// position.h, RmcRecord here). Nothing here waits or reads a port: the capture feeds characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "position/position.h"

namespace fixloc {

// Takes one sentence's characters after its "$" into `text` (which the caller began with "$"):
// up to a CR or "*", then, after a "*", the two checksum characters, or none when the line ends
// right at the "*" (a sentence written without a checksum). A "$" begins the text again (a
// sentence cut short on the line is dropped), a NUL is not kept, and a text that reaches
// `longest` characters without a terminator can no longer be taken and is given up.
class PacketReader {
 public:
  enum class Step { kMore, kSentence, kGivenUp };

  PacketReader(std::string& text, std::size_t longest) : text_(text), longest_(longest) {}
  Step Take(std::uint8_t c);
  // Still before the "*" or CR: a key press may end the sentence here.
  bool InBody() const { return !afterStar_; }
  const std::string& Checksum() const { return checksum_; }

 private:
  std::string& text_;
  std::size_t longest_;
  std::string checksum_;
  bool afterStar_ = false;
};

// The NMEA checksum (exclusive or of the characters between "$" and "*") of a sentence from "$"
// through "*", compared with exactly two hex digits, upper- or lower-case.
bool ChecksumMatches(std::string_view sentence, std::string_view hexDigits);
// A whole frame: "$" to "*", and a checksum that matches where there is one (empty: none sent).
bool FrameChecksOut(std::string_view sentence, std::string_view checksum);

// The fields of a sentence between commas, up to its "*" or its end, split once; 0 is the
// address ("$GPGGA"), and a field beyond the last is "".
class NmeaFields {
 public:
  explicit NmeaFields(std::string_view sentence);
  std::string_view operator[](std::size_t index) const {
    return index < fields_.size() ? fields_[index] : std::string_view{};
  }

 private:
  std::vector<std::string_view> fields_;
};

// The kinds the decoders read, of any talker ("$GPGGA", "$GNGGA", "$INRMC", ...).
enum class SentenceKind { kOther, kGga, kRmc };
SentenceKind KindOf(std::string_view sentence);
// A sentence of any talker's GGA.
bool IsGgaAddress(std::string_view sentence);

// An RMC's status and its fields that date a GGA.
struct RmcRecord {
  bool valid = false;  // status "A": the receiver has a fix
  std::string time;    // hhmmss.ss, as received
  std::string date;    // ddmmyy, as received
};
RmcRecord ReadRmc(std::string_view sentence);

// One checked sentence through the decoder of its kind; of a kind no decoder reads, only `kind`.
struct NmeaRecord {
  SentenceKind kind = SentenceKind::kOther;
  GgaRecord gga;
  RmcRecord rmc;
};
NmeaRecord DecodeSentence(std::string_view sentence);

}  // namespace fixloc
