// The NMEA packet layer (finding a sentence among the characters, checking its frame) and the
// table of decoders that read a sentence's fields once into a record.
#include <gtest/gtest.h>

#include <string>

#include "position/nmea.h"
#include "position/position.h"
#include "tests/support/nmea.h"

namespace {

using fixloc::PacketReader;
using Step = PacketReader::Step;

struct Fed {
  Step step = Step::kMore;
  std::size_t taken = 0;  // characters taken until the step that was not kMore
  std::string text;
  std::string checksum;
};

// Feeds `characters` (what follows the "$") until the reader says more than kMore.
Fed Feed(const std::string& characters, std::size_t longest = 255) {
  Fed fed;
  fed.text = "$";
  PacketReader reader(fed.text, longest);
  for (const char c : characters) {
    ++fed.taken;
    fed.step = reader.Take(static_cast<std::uint8_t>(c));
    if (fed.step != Step::kMore)
      break;
  }
  fed.checksum = reader.Checksum();
  return fed;
}

TEST(PacketReader, FindsTheSentenceAndItsChecksum) {
  struct Case {
    const char* name;
    std::string characters;
    std::size_t longest;
    Step step;
    std::size_t taken;
    std::string text;
    std::string checksum;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"checksum", "GPGGA,1*4F\r\n", 255, Step::kSentence, 10, "$GPGGA,1*", "4F"},
      {"line end at the star", "GPGGA,1*\r\nxx", 255, Step::kSentence, 9, "$GPGGA,1*", ""},
      {"line feed at the star", "GPGGA,1*\nxx", 255, Step::kSentence, 9, "$GPGGA,1*", ""},
      {"no star", "GPGGA,1\r\n", 255, Step::kSentence, 8, "$GPGGA,1\r", ""},
      {"a new dollar begins again", "GPG$GPRMC,A*1a", 255, Step::kSentence, 14, "$GPRMC,A*", "1a"},
      {"NUL not kept", "GP" + nul + "GGA*00", 255, Step::kSentence, 9, "$GPGGA*", "00"},
      {"too long", "GPGGA,1234567", 10, Step::kGivenUp, 9, "$GPGGA,123", ""},
      {"a star at the limit", "GPGGA,12*AB", 10, Step::kSentence, 11, "$GPGGA,12*", "AB"},
      {"cut short", "GPGGA,1*4", 255, Step::kMore, 9, "$GPGGA,1*", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = Feed(c.characters, c.longest);
    EXPECT_EQ(fed.step, c.step);
    EXPECT_EQ(fed.taken, c.taken);
    EXPECT_EQ(fed.text, c.text);
    EXPECT_EQ(fed.checksum, c.checksum);
  }
}

TEST(PacketReader, FrameChecks) {
  const std::string good = testsupport::Nmea("GPGGA,1");  // "$GPGGA,1*XX\r\n"
  const std::string text = good.substr(0, good.find('*') + 1);
  const std::string digits = good.substr(good.find('*') + 1, 2);
  std::string wrong = digits;
  wrong[1] = wrong[1] == '0' ? '1' : '0';
  EXPECT_TRUE(fixloc::FrameChecksOut(text, digits));
  EXPECT_TRUE(fixloc::FrameChecksOut(text, ""));  // sent without a checksum
  EXPECT_FALSE(fixloc::FrameChecksOut(text, wrong));
  EXPECT_FALSE(fixloc::FrameChecksOut(text, digits.substr(0, 1)));
  EXPECT_FALSE(fixloc::FrameChecksOut("$GPGGA,1\r", ""));
  EXPECT_FALSE(fixloc::FrameChecksOut(text.substr(1), ""));
  EXPECT_FALSE(fixloc::FrameChecksOut("", ""));
}

TEST(NmeaFields, BetweenCommasUpToTheStar) {
  const fixloc::NmeaFields fields("$GPGGA,a,,b*c,d");
  EXPECT_EQ(fields[0], "$GPGGA");
  EXPECT_EQ(fields[1], "a");
  EXPECT_EQ(fields[2], "");
  EXPECT_EQ(fields[3], "b");
  EXPECT_EQ(fields[4], "");  // after the "*" nothing counts
  EXPECT_EQ(fields[40], "");
}

// Each kind goes to its own decoder, of any talker; a GGA's record has its texts as received
// and the position DecodeGga gives for the same sentence.
TEST(DecodeSentence, OneDecoderPerKind) {
  const std::string gga = "$GNGGA,120824.76,3908.8199,N,00023.0832,E,1,06,2.1,00176.5,M,51.2,M,,*";
  const fixloc::NmeaRecord record = fixloc::DecodeSentence(gga);
  ASSERT_EQ(record.kind, fixloc::SentenceKind::kGga);
  EXPECT_EQ(record.gga.time, "120824.76");
  EXPECT_EQ(record.gga.latitude, "3908.8199");
  EXPECT_EQ(record.gga.latHemisphere, "N");
  EXPECT_EQ(record.gga.longitude, "00023.0832");
  EXPECT_EQ(record.gga.lonHemisphere, "E");
  EXPECT_EQ(record.gga.quality, "1");
  EXPECT_EQ(record.gga.satellites, "06");
  EXPECT_EQ(record.gga.hdop, "2.1");
  EXPECT_EQ(record.gga.altitude, "00176.5");
  EXPECT_EQ(record.gga.altitudeUnit, "M");
  EXPECT_EQ(record.gga.refusal, fixloc::GgaRefusal::kNone);
  fixloc::PositionRecord fix;
  fixloc::DecodeGga(gga, fix);
  EXPECT_EQ(record.gga.position.Latitude, fix.Latitude);
  EXPECT_NEAR(record.gga.position.Longitude, -(23.0832 / 60.0), 1e-12);  // east is negative
  EXPECT_EQ(record.gga.position.Elevation, 176.5);
  EXPECT_EQ(record.gga.position.Locator, fix.Locator);

  const fixloc::NmeaRecord rmc = fixloc::DecodeSentence(
      "$GPRMC,120824.76,A,3908.8199,N,00023.0832,W,00.0,000.0,130305,01.,W*");
  ASSERT_EQ(rmc.kind, fixloc::SentenceKind::kRmc);
  EXPECT_TRUE(rmc.rmc.valid);
  EXPECT_EQ(rmc.rmc.time, "120824.76");
  EXPECT_EQ(rmc.rmc.date, "130305");
  EXPECT_FALSE(fixloc::DecodeSentence("$INRMC,120824,V,,,,,,,130305,,*").rmc.valid);

  for (const char* other : {"$GPGSV,3,1,11*", "$gpgga,1*", "$GPGGAX,1*", "$PMGLI,00*", "$GPRMC*"})
    EXPECT_EQ(fixloc::DecodeSentence(other).kind, fixloc::SentenceKind::kOther) << other;
}

TEST(DecodeSentence, AGgaWithoutItsFieldsIsRefused) {
  EXPECT_EQ(fixloc::ReadGga("$GPGGA,*").refusal, fixloc::GgaRefusal::kQuality);
  EXPECT_EQ(fixloc::ReadGga("$GPGGA,,,,,,0,*").refusal, fixloc::GgaRefusal::kNoFix);
  EXPECT_EQ(fixloc::ReadGga("$GPGGA,*").altitudeUnit, "");
}

}  // namespace
