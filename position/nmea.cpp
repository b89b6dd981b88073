// The NMEA packet layer and the table of sentence decoders.
#include "position/nmea.h"

namespace fixloc {

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// "$", a talker of two capitals, then the three letters of `kind` and a comma.
bool HasAddress(std::string_view s, std::string_view kind) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return s.size() >= 7 && s[0] == '$' && upper(s[1]) && upper(s[2]) && s.substr(3, 3) == kind &&
         s[6] == ',';
}

void DecodeGgaInto(std::string_view sentence, NmeaRecord& record) {
  record.gga = ReadGga(sentence);
}

void DecodeRmcInto(std::string_view sentence, NmeaRecord& record) {
  record.rmc = ReadRmc(sentence);
}

struct Decoder {
  std::string_view name;
  SentenceKind kind;
  void (*decode)(std::string_view sentence, NmeaRecord& record);
};
// The sentences fixloc reads: GGA for the position, RMC for the date that dates it.
constexpr Decoder kDecoders[] = {
    {"GGA", SentenceKind::kGga, DecodeGgaInto},
    {"RMC", SentenceKind::kRmc, DecodeRmcInto},
};

}  // namespace

PacketReader::Step PacketReader::Take(std::uint8_t c) {
  if (afterStar_) {
    if (checksum_.empty() && (c == CR || c == LF))
      return Step::kSentence;  // no checksum to verify
    checksum_ += static_cast<char>(c);
    return checksum_.size() < 2 ? Step::kMore : Step::kSentence;
  }
  if (c == '$')
    text_.clear();
  if (c != 0)
    text_ += static_cast<char>(c);
  const bool terminator = c == CR || c == '*';
  if (!terminator)
    return text_.size() >= longest_ ? Step::kGivenUp : Step::kMore;
  if (text_.back() != '*')
    return Step::kSentence;
  afterStar_ = true;
  return Step::kMore;
}

bool ChecksumMatches(std::string_view sentence, std::string_view hexDigits) {
  if (sentence.size() < 2 || sentence.front() != '$' || sentence.back() != '*' ||
      hexDigits.size() != 2)
    return false;
  const int high = HexValue(hexDigits[0]);
  const int low = HexValue(hexDigits[1]);
  if (high < 0 || low < 0)
    return false;
  unsigned sum = 0;
  for (const char c : sentence.substr(1, sentence.size() - 2))
    sum ^= static_cast<unsigned char>(c);
  return sum == static_cast<unsigned>(high * 16 + low);
}

bool FrameChecksOut(std::string_view sentence, std::string_view checksum) {
  return !sentence.empty() && sentence.front() == '$' && sentence.back() == '*' &&
         (checksum.empty() || ChecksumMatches(sentence, checksum));
}

NmeaFields::NmeaFields(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find('*'));
  for (;;) {
    const std::size_t comma = sentence.find(',');
    fields_.push_back(sentence.substr(0, comma));
    if (comma == std::string_view::npos)
      return;
    sentence.remove_prefix(comma + 1);
  }
}

SentenceKind KindOf(std::string_view sentence) {
  for (const Decoder& decoder : kDecoders) {
    if (HasAddress(sentence, decoder.name))
      return decoder.kind;
  }
  return SentenceKind::kOther;
}

bool IsGgaAddress(std::string_view sentence) {
  return KindOf(sentence) == SentenceKind::kGga;
}

RmcRecord ReadRmc(std::string_view sentence) {
  const NmeaFields fields(sentence);
  return {fields[2] == "A", std::string(fields[1]), std::string(fields[9])};
}

NmeaRecord DecodeSentence(std::string_view sentence) {
  NmeaRecord record;
  for (const Decoder& decoder : kDecoders) {
    if (HasAddress(sentence, decoder.name)) {
      record.kind = decoder.kind;
      decoder.decode(sentence, record);
      break;
    }
  }
  return record;
}

}  // namespace fixloc
