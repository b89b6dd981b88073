// The report for scripts, key by key, and the extended locator it carries. Expected locators are
// worked out with the usual division (fields of 20 by 10 degrees, squares of 2 by 1, subsquares
// of 24 by 24, extended squares of 10 by 10, their subdivision 24 by 24), not with the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "position/jsonreport.h"
#include "position/locator.h"
#include "tests/support/nmea.h"

namespace {

using fixloc::ScriptReport;

TEST(ExtendedLocator, ReferencePositions) {
  struct Case {
    double lat, lon;  // north and west positive, as fixloc keeps them
    const char* locator;
  };
  const Case cases[] = {
      {38 + 55.43 / 60, 94 + 46.53 / 60, "EM28OW61WR"},
      {-(33 + 51.60 / 60), -(151 + 12.60 / 60), "QF56OD53EO"},
      // 11 34 30 E lies on the edge of an extended square: the cell east of it.
      {48.1348333, -11.575, "JN58SD92AI"},
      {51 + 30.12 / 60, 7.50 / 60, "IO91WM50AL"},
      {-12.3456, 45.6789, "GH77DP87MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    EXPECT_EQ(fixloc::ExtendedGridSquare(c.lat, c.lon, 6), std::string(c.locator).substr(0, 6));
    EXPECT_EQ(fixloc::ExtendedGridSquare(c.lat, c.lon, 8), std::string(c.locator).substr(0, 8));
    EXPECT_EQ(fixloc::ExtendedGridSquare(c.lat, c.lon, 10), c.locator);
  }
}

TEST(ExtendedLocator, AlwaysExtendsTheSixOfGridSquare) {
  // On the zero meridian, the equator, the poles and the antimeridian the ten characters begin
  // with the six and stay in their alphabets.
  for (const double lat : {51.5, 0.0, -0.0001, 89.99999, -89.99999, 90.0, -90.0}) {
    for (const double lon : {0.0, 180.0, -180.0, 20.0, -20.0, 1e-9, -1e-9}) {
      const std::string six = fixloc::GridSquare(lat, lon);
      const std::string ten = fixloc::ExtendedGridSquare(lat, lon, 10);
      ASSERT_EQ(ten.size(), 10u) << lat << " " << lon;
      EXPECT_EQ(ten.substr(0, 6), six) << lat << " " << lon;
      for (const int i : {6, 7})
        EXPECT_TRUE(ten[i] >= '0' && ten[i] <= '9') << ten;
      for (const int i : {8, 9})
        EXPECT_TRUE(ten[i] >= 'A' && ten[i] <= 'X') << ten;
    }
  }
  // The zero meridian is the west edge of field J.
  EXPECT_EQ(fixloc::ExtendedGridSquare(51.5, 0.0, 10), "JO01AM00AA");
}

TEST(ScriptReport, KeysFromTheSentence) {
  struct Case {
    const char* name;
    std::string sentence;
    std::string position;  // the keys from lat to clock_offset_s
  };
  const Case cases[] = {
      {"the fixed layout, numbers with leading zeros",
       testsupport::Nmea("GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,"),
       "\"lat\":38.9238333,\"lon\":-94.7755000,\"elevation_m\":275,\"locator\":\"EM28OW\","
       "\"locator8\":\"EM28OW61\",\"locator10\":\"EM28OW61WR\",\"quality\":1,\"satellites\":6,"
       "\"hdop\":2.1,\"utc\":\"2027-01-05T12:00:00.50Z\",\"utc_date\":\"system\","
       "\"gga_utc\":\"120000.50\",\"clock_offset_s\":0.20"},
      {"south and east, every decimal of the receiver kept",
       testsupport::Nmea("GNGGA,235959,3351.6000123,S,15112.6000000,E,2,12,0.81,-12.25,M,,M,,"),
       "\"lat\":-33.8600002050,\"lon\":151.2100000000,\"elevation_m\":-12.25,"
       "\"locator\":\"QF56OD\",\"locator8\":\"QF56OD53\",\"locator10\":\"QF56OD53EO\","
       "\"quality\":2,\"satellites\":12,\"hdop\":0.81,\"utc\":\"2027-01-05T23:59:59Z\","
       "\"utc_date\":\"system\",\"gga_utc\":\"235959\",\"clock_offset_s\":-43198.30"},
      {"no altitude", testsupport::Nmea("GPGGA,120000,4808.0900,N,01134.5000,E,1,04,3.0,,,,,,"),
       "\"lat\":48.1348333,\"lon\":11.5750000,\"elevation_m\":null,\"locator\":\"JN58SD\","
       "\"locator8\":\"JN58SD92\",\"locator10\":\"JN58SD92AI\",\"quality\":1,\"satellites\":4,"
       "\"hdop\":3.0,\"utc\":\"2027-01-05T12:00:00Z\",\"utc_date\":\"system\","
       "\"gga_utc\":\"120000\",\"clock_offset_s\":0.70"},
      {"altitude in feet",
       testsupport::Nmea("GPGGA,120000,4808.0900,N,01134.5000,E,1,04,3.0,1000,F,,,,"),
       "\"lat\":48.1348333,\"lon\":11.5750000,\"elevation_m\":304.8,\"locator\":\"JN58SD\","
       "\"locator8\":\"JN58SD92\",\"locator10\":\"JN58SD92AI\",\"quality\":1,\"satellites\":4,"
       "\"hdop\":3.0,\"utc\":\"2027-01-05T12:00:00Z\",\"utc_date\":\"system\","
       "\"gga_utc\":\"120000\",\"clock_offset_s\":0.70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptReport r;
    r.sentence = c.sentence.substr(0, c.sentence.size() - 2);  // without its CR LF
    r.source = "/dev/ttyACM0";
    // Captured at 2027-01-05T12:00:01.00Z by the system clock, without an RMC.
    r.clock.systemHundredths = 20823LL * 8'640'000 + 12 * 360'000 + 100;
    EXPECT_EQ(fixloc::FormatScriptReport(r), "{" + c.position +
                                                 ",\"source\":\"/dev/ttyACM0\",\"sentence\":" +
                                                 fixloc::JsonString(r.sentence) + "}\n");
  }
}

TEST(ScriptReport, FailuresAndTheHandOver) {
  const std::string nothing =
      "{\"lat\":null,\"lon\":null,\"elevation_m\":null,\"locator\":null,\"locator8\":null,"
      "\"locator10\":null,\"quality\":null,\"satellites\":null,\"hdop\":null,\"utc\":null,"
      "\"utc_date\":null,\"gga_utc\":null,\"clock_offset_s\":null,";
  ScriptReport r;
  r.source = "gpsd:127.0.0.1:2947";
  r.error = "time out";
  EXPECT_EQ(
      fixloc::FormatScriptReport(r),
      nothing + "\"source\":\"gpsd:127.0.0.1:2947\",\"sentence\":null,\"error\":\"time out\"}\n");
  r.wsjtxAsked = true;
  EXPECT_EQ(fixloc::FormatScriptReport(r),
            nothing +
                "\"source\":\"gpsd:127.0.0.1:2947\",\"sentence\":null,\"wsjtx\":null,"
                "\"error\":\"time out\"}\n");
  r.error.clear();
  r.wsjtxGrid = "JO59MX";
  const std::string object = fixloc::FormatScriptReport(r);
  EXPECT_EQ(object.substr(object.size() - 19), ",\"wsjtx\":\"JO59MX\"}\n");
  // JS8Call's key follows WSJT-X's, the same way.
  r.js8callAsked = true;
  EXPECT_NE(fixloc::FormatScriptReport(r).find(",\"wsjtx\":\"JO59MX\",\"js8call\":null}\n"),
            std::string::npos);
  r.js8callGrid = "JO59MX61";
  EXPECT_NE(fixloc::FormatScriptReport(r).find(",\"js8call\":\"JO59MX61\"}\n"), std::string::npos);
}

TEST(ScriptReport, StringsAreEscaped) {
  EXPECT_EQ(fixloc::JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(fixloc::JsonString(std::string("\t\x01\x7f\xf8", 4)),
            "\"\\u0009\\u0001\\u007f\\u00f8\"");
}

// A number outside what its key can mean is null (the sentence keeps the text); one within it is
// written as JSON writes numbers, at most nine decimals.
TEST(ScriptReport, NumbersOutsideWhatTheFieldCanMeanAreNull) {
  struct Case {
    int field;  // of the GGA, 0 its address
    const char* text;
    const char* key;  // "key":value as the object has it
  };
  const Case cases[] = {
      {7, "1e300", "\"satellites\":null"},
      {8, "1e300", "\"hdop\":null"},
      {6, "1e300", "\"quality\":null"},
      {7, "-1", "\"satellites\":null"},
      {7, "6.5", "\"satellites\":null"},
      {7, "256", "\"satellites\":null"},
      {7, "012", "\"satellites\":12"},
      {8, "-0.5", "\"hdop\":null"},
      {8, "nan", "\"hdop\":null"},
      {8, "99.9", "\"hdop\":99.9"},
      {8, "2.1000000000000000000001", "\"hdop\":2.100000000"},
      {9, "1e300", "\"elevation_m\":null"},
      {9, "-100001", "\"elevation_m\":null"},
      {9, "100000", "\"elevation_m\":100000"},
      {2, "9100.0000", "\"lat\":null"},
      {2, "3860.0000", "\"lat\":null"},
      {4, "18100.0000", "\"lon\":null"},
      {4, "09446.53000000000000000000", "\"lon\":-94.775500000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.text);
    std::vector<std::string> fields = {"GPGGA", "120000", "3855.4300", "N",   "09446.5300",
                                       "W",     "1",      "06",        "2.1", "275",
                                       "M",     "",       "",          "",    ""};
    fields[static_cast<std::size_t>(c.field)] = c.text;
    std::string body;
    for (const std::string& f : fields)
      body += (body.empty() ? "" : ",") + f;
    ScriptReport r;
    r.sentence = testsupport::Nmea(body);
    const std::string object = fixloc::FormatScriptReport(r);
    EXPECT_NE(object.find(std::string(c.key) + ","), std::string::npos) << object;
    EXPECT_NE(object.find("\"sentence\":" + fixloc::JsonString(r.sentence)), std::string::npos);
    EXPECT_LT(object.size(), 400u) << object;
  }
}

// Every byte, C0 and C1 controls and DEL among them, leaves as printable ASCII and reads back;
// a report whose sentence and source carry controls stays one line of them.
TEST(ScriptReport, NoControlCharacterLeavesInAString) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte)
    all += static_cast<char>(byte);
  const std::string json = fixloc::JsonString(all);
  std::string back;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    ASSERT_TRUE(c >= 0x20 && c <= 0x7e) << i;
    if (json[i] != '\\') {
      back += json[i];
      continue;
    }
    ASSERT_LT(i + 1, json.size() - 1);
    if (json[i + 1] == 'u') {
      back += static_cast<char>(std::stoi(json.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else {
      back += json[++i];
    }
  }
  EXPECT_EQ(back, all);

  ScriptReport r;
  r.sentence = testsupport::Nmea("GPGGA,120000,3855.4300,N,09446.5300,W,1,06,2.1,275,M,,,," +
                                 std::string(190, '\a') + "\x1b[2J\x7f\xc2\x9b\r\n");
  r.source = "/dev/\x1b]0;owned\a";
  r.error = "a key ended the capture";
  const std::string object = fixloc::FormatScriptReport(r);
  ASSERT_EQ(object.back(), '\n');
  for (std::size_t i = 0; i + 1 < object.size(); ++i) {
    const auto c = static_cast<unsigned char>(object[i]);
    EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << i << " " << int{c};
  }
  EXPECT_NE(object.find("\"source\":\"/dev/\\u001b]0;owned\\u0007\""), std::string::npos) << object;
  EXPECT_NE(object.find("\"locator\":\"EM28OW\""), std::string::npos) << object;
}

}  // namespace
