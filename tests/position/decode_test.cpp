// GGA decoding, the grid locator and the elevation report. Expected values are worked out from
// the sentences by hand (degrees, minutes, minutes' fraction x 60; the locator from the usual
// field/square/subsquare division), not taken from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "position/locator.h"
#include "position/position.h"

namespace {

using fixloc::DecodeGga;
using fixloc::GridSquare;
using fixloc::PositionRecord;

// The GGA line of the given time in one of the recorded samples, "" when there is none.
std::string SampleGga(const std::string& sample, const std::string& time) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/nmea/samples/" + sample + ".nmea");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 7 && line[0] == '$' && line.compare(3, 4, "GGA,") == 0 &&
        line.compare(7, time.size() + 1, time + ",") == 0)
      return line;
  return {};
}

TEST(GridSquare, ReferencePositions) {
  struct Case {
    double lat, lon;  // north and west positive
    const char* locator;
  };
  const Case cases[] = {
      {38 + 55.43 / 60, 94 + 46.53 / 60, "EM28OW"},
      {-(33 + 51.60 / 60), -(151 + 12.60 / 60), "QF56OD"},
      {48 + 8.40 / 60, -(11 + 34.50 / 60), "JN58SD"},
      {51 + 30.12 / 60, 7.50 / 60, "IO91WM"},
      // On the equator the latitude letter, digit and subsquare are J, 0 and A.
      {0, 94 + 46.53 / 60, "EJ20OA"},
      {0, -(151 + 12.60 / 60), "QJ50OA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    EXPECT_EQ(GridSquare(c.lat, c.lon), c.locator);
  }
}

TEST(GridSquare, EveryPairCountsItsEdgesExactly) {
  // An edge of each pair (field, square, subsquare, extended square, its subdivision) at
  // 40 00, 39 00, 38 57.5, 38 55.25 and 38 55.0625 minutes of latitude, 100 00, 96 00, 94 45,
  // 94 46.5 and 94 46.0625 of longitude, in each hemisphere, with the position 0.0001' (written as
  // 0.01") inside the edge's magnitude, on it, and outside it. A point on an edge is in the cell
  // north or east of it, one just south or west of it in the cell there: a square of 1 by 2
  // degrees is 111 km tall, and a guard that counts "just below" as "on" moves such a point into
  // the next square. The locators come from an exact division in fractions, not from the code.
  struct Case {
    const char* what;
    const char* lat;
    char ns;
    const char* lon;
    char ew;
    const char* locator;
  };
  const Case cases[] = {
      {"field lat, 0.0001' below", "3959.9999", 'N', "04530.0000", 'E', "LM29SX09AX"},
      {"field lat, 0.0001' below", "3959.9999", 'S', "04530.0000", 'E', "LF20SA00AA"},
      {"field lon, 0.0001' below", "4530.0000", 'N', "09959.9999", 'E', "NN95XM90XA"},
      {"field lon, 0.0001' below", "4530.0000", 'N', "09959.9999", 'W', "EN05AM00AA"},
      {"field lat, on", "4000.0000", 'N', "04530.0000", 'E', "LN20SA00AA"},
      {"field lat, on", "4000.0000", 'S', "04530.0000", 'E', "LF20SA00AA"},
      {"field lon, on", "4530.0000", 'N', "10000.0000", 'E', "ON05AM00AA"},
      {"field lon, on", "4530.0000", 'N', "10000.0000", 'W', "EN05AM00AA"},
      {"field lat, 0.0001' above", "4000.0001", 'N', "04530.0000", 'E', "LN20SA00AA"},
      {"field lat, 0.0001' above", "4000.0001", 'S', "04530.0000", 'E', "LE29SX09AX"},
      {"field lon, 0.0001' above", "4530.0000", 'N', "10000.0001", 'E', "ON05AM00AA"},
      {"field lon, 0.0001' above", "4530.0000", 'N', "10000.0001", 'W', "DN95XM90XA"},
      {"square lat, 0.0001' below", "3859.9999", 'N', "04530.0000", 'E', "LM28SX09AX"},
      {"square lat, 0.0001' below", "3859.9999", 'S', "04530.0000", 'E', "LF21SA00AA"},
      {"square lon, 0.0001' below", "4530.0000", 'N', "09559.9999", 'E', "NN75XM90XA"},
      {"square lon, 0.0001' below", "4530.0000", 'N', "09559.9999", 'W', "EN25AM00AA"},
      {"square lat, on", "3900.0000", 'N', "04530.0000", 'E', "LM29SA00AA"},
      {"square lat, on", "3900.0000", 'S', "04530.0000", 'E', "LF21SA00AA"},
      {"square lon, on", "4530.0000", 'N', "09600.0000", 'E', "NN85AM00AA"},
      {"square lon, on", "4530.0000", 'N', "09600.0000", 'W', "EN25AM00AA"},
      {"square lat, 0.0001' above", "3900.0001", 'N', "04530.0000", 'E', "LM29SA00AA"},
      {"square lat, 0.0001' above", "3900.0001", 'S', "04530.0000", 'E', "LF20SX09AX"},
      {"square lon, 0.0001' above", "4530.0000", 'N', "09600.0001", 'E', "NN85AM00AA"},
      {"square lon, 0.0001' above", "4530.0000", 'N', "09600.0001", 'W', "EN15XM90XA"},
      {"subsquare lat, 0.0001' below", "3857.4999", 'N', "04530.0000", 'E', "LM28SW09AX"},
      {"subsquare lat, 0.0001' below", "3857.4999", 'S', "04530.0000", 'E', "LF21SB00AA"},
      {"subsquare lon, 0.0001' below", "4530.0000", 'N', "09444.9999", 'E', "NN75IM90XA"},
      {"subsquare lon, 0.0001' below", "4530.0000", 'N', "09444.9999", 'W', "EN25PM00AA"},
      {"subsquare lat, on", "3857.5000", 'N', "04530.0000", 'E', "LM28SX00AA"},
      {"subsquare lat, on", "3857.5000", 'S', "04530.0000", 'E', "LF21SB00AA"},
      {"subsquare lon, on", "4530.0000", 'N', "09445.0000", 'E', "NN75JM00AA"},
      {"subsquare lon, on", "4530.0000", 'N', "09445.0000", 'W', "EN25PM00AA"},
      {"subsquare lat, 0.0001' above", "3857.5001", 'N', "04530.0000", 'E', "LM28SX00AA"},
      {"subsquare lat, 0.0001' above", "3857.5001", 'S', "04530.0000", 'E', "LF21SA09AX"},
      {"subsquare lon, 0.0001' above", "4530.0000", 'N', "09445.0001", 'E', "NN75JM00AA"},
      {"subsquare lon, 0.0001' above", "4530.0000", 'N', "09445.0001", 'W', "EN25OM90XA"},
      {"8-char lat, 0.0001' below", "3855.2499", 'N', "04530.0000", 'E', "LM28SW00AX"},
      {"8-char lat, 0.0001' below", "3855.2499", 'S', "04530.0000", 'E', "LF21SB09AA"},
      {"8-char lon, 0.0001' below", "4530.0000", 'N', "09446.4999", 'E', "NN75JM20XA"},
      {"8-char lon, 0.0001' below", "4530.0000", 'N', "09446.4999", 'W', "EN25OM70AA"},
      {"8-char lat, on", "3855.2500", 'N', "04530.0000", 'E', "LM28SW01AA"},
      {"8-char lat, on", "3855.2500", 'S', "04530.0000", 'E', "LF21SB09AA"},
      {"8-char lon, on", "4530.0000", 'N', "09446.5000", 'E', "NN75JM30AA"},
      {"8-char lon, on", "4530.0000", 'N', "09446.5000", 'W', "EN25OM70AA"},
      {"8-char lat, 0.0001' above", "3855.2501", 'N', "04530.0000", 'E', "LM28SW01AA"},
      {"8-char lat, 0.0001' above", "3855.2501", 'S', "04530.0000", 'E', "LF21SB08AX"},
      {"8-char lon, 0.0001' above", "4530.0000", 'N', "09446.5001", 'E', "NN75JM30AA"},
      {"8-char lon, 0.0001' above", "4530.0000", 'N', "09446.5001", 'W', "EN25OM60XA"},
      {"10-char lat, 0.0001' below", "3855.0624", 'N', "04530.0000", 'E', "LM28SW00AF"},
      {"10-char lat, 0.0001' below", "3855.0624", 'S', "04530.0000", 'E', "LF21SB09AS"},
      {"10-char lon, 0.0001' below", "4530.0000", 'N', "09446.0624", 'E', "NN75JM20CA"},
      {"10-char lon, 0.0001' below", "4530.0000", 'N', "09446.0624", 'W', "EN25OM70VA"},
      {"10-char lat, on", "3855.0625", 'N', "04530.0000", 'E', "LM28SW00AG"},
      {"10-char lat, on", "3855.0625", 'S', "04530.0000", 'E', "LF21SB09AS"},
      {"10-char lon, on", "4530.0000", 'N', "09446.0625", 'E', "NN75JM20DA"},
      {"10-char lon, on", "4530.0000", 'N', "09446.0625", 'W', "EN25OM70VA"},
      {"10-char lat, 0.0001' above", "3855.0626", 'N', "04530.0000", 'E', "LM28SW00AG"},
      {"10-char lat, 0.0001' above", "3855.0626", 'S', "04530.0000", 'E', "LF21SB09AR"},
      {"10-char lon, 0.0001' above", "4530.0000", 'N', "09446.0626", 'E', "NN75JM20DA"},
      {"10-char lon, 0.0001' above", "4530.0000", 'N', "09446.0626", 'W', "EN25OM70UA"},
      // 38 59.97 N is in EM28 (the guard put it in EM29, 111 km north).
      {"just south of a whole degree", "3859.9700", 'N', "09446.5300", 'W', "EM28OX69WV"},
      // 0.00001' below the edge is written as the edge's 39 0 0.00: the locator agrees with it.
      {"written as the edge", "3859.99999", 'N', "09446.53000", 'W', "EM29OA60WA"},
      {"written just below the edge", "3859.99990", 'N', "09446.53000", 'W', "EM28OX69WX"},
      // The grid's own edges: the north pole in the top row, 180 E as 180 W.
      {"north pole, 180 E", "9000.0000", 'N', "18000.0000", 'E', "AR09AX09AX"},
      {"next to the north-east corner", "8959.9999", 'N', "17959.9999", 'E', "RR99XX99XX"},
      {"next to the south-west corner", "8959.9999", 'S', "17959.9999", 'W', "AA00AA00AA"},
      {"equator and zero meridian", "0000.0000", 'N', "00000.0000", 'W', "JJ00AA00AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.lat + " " + c.ns + " " + c.lon + " " + c.ew);
    const std::string sentence = std::string("$GPGGA,120000,") + c.lat + "," + c.ns + "," + c.lon +
                                 "," + c.ew + ",1,06,2.1,275,M,,,,*";
    PositionRecord fix;
    DecodeGga(sentence, fix);
    EXPECT_EQ(fix.Locator, std::string(c.locator).substr(0, 6));
    EXPECT_EQ(GridSquare(fix.Latitude, fix.Longitude), std::string(c.locator).substr(0, 6));
    EXPECT_EQ(fixloc::ExtendedGridSquare(fix.Latitude, fix.Longitude, 10), c.locator);
  }
}

TEST(GridSquare, EveryPositionGivesAValidLocator) {
  // Positions on and just beside every square and subsquare boundary of a few fields, in all four
  // hemispheres.
  auto valid = [](const std::string& l) {
    return l.size() == 6 && l[0] >= 'A' && l[0] <= 'R' && l[1] >= 'A' && l[1] <= 'R' &&
           l[2] >= '0' && l[2] <= '9' && l[3] >= '0' && l[3] <= '9' && l[4] >= 'A' && l[4] <= 'X' &&
           l[5] >= 'A' && l[5] <= 'X';
  };
  // Each run of positions steps a whole subsquare at a time, so every position on an edge or just
  // past it lies in a cell of its own: as many locators as positions, whatever an edge belongs
  // to. (Just below an edge the guard counts a position as on it, and at the end of a field it
  // keeps the last square: there two positions may share a cell.)
  for (const double offset : {-1e-4, -1e-6, -1e-9, 0.0, 1e-9, 1e-6}) {
    for (const double sign : {1.0, -1.0}) {
      std::set<std::string> seen;
      int positions = 0;
      for (int minutes = 0; minutes < 60 * 21; minutes += 5, ++positions) {  // every lon edge
        const double lon = sign * (minutes / 60.0 + offset / 60);
        const double lat = sign * (minutes / 60.0 * 10 / 20 * 1.0 + offset);
        const std::string locator = GridSquare(lat, lon);
        ASSERT_TRUE(valid(locator)) << lat << " " << lon << " " << locator;
        seen.insert(locator);
      }
      if (offset >= 0) {
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(positions)) << offset << " " << sign;
      }
    }
  }
  // The poles and the antimeridian, from either side: the north pole in the top row of fields,
  // 180 degrees east in the first column, as 180 west.
  for (const double lat : {90.0, -90.0, 90 - 1e-12, -90 + 1e-12}) {
    for (const double lon : {180.0, -180.0, 0.0}) {
      const std::string locator = GridSquare(lat, lon);
      EXPECT_TRUE(valid(locator)) << lat << " " << lon << " " << locator;
      EXPECT_EQ(locator[1], lat > 0 ? 'R' : 'A') << lat << " " << lon << " " << locator;
      if (lon != 0) {
        EXPECT_EQ(locator[0], 'A') << lat << " " << lon << " " << locator;
      }
    }
  }
}

TEST(DecodeGga, ColumnLayoutSentenceGivesTheWorkedExample) {
  // hhmmss, ddmm.mm, dddmm.mm and a three-character elevation in columns 44-46.
  const std::string sentence = "$GPGGA,123519,3855.43,N,09446.53,W,1,6,2.1,275,M,,M,,*";
  ASSERT_EQ(sentence.substr(43, 3), "275");
  PositionRecord fix;
  DecodeGga(sentence, fix);
  EXPECT_EQ(fix.LatDegrees, 38);
  EXPECT_EQ(fix.LatMinutes, 55);
  EXPECT_NEAR(fix.LatSeconds, 25.8, 1e-9);
  EXPECT_EQ(fix.LatHemisphere, "N");
  EXPECT_NEAR(fix.Latitude, 38.923833, 1e-6);
  EXPECT_EQ(fix.LonDegrees, 94);
  EXPECT_EQ(fix.LonMinutes, 46);
  EXPECT_NEAR(fix.LonSeconds, 31.8, 1e-9);
  EXPECT_EQ(fix.LonHemisphere, "W");
  EXPECT_NEAR(fix.Longitude, 94.7755, 1e-9);
  EXPECT_DOUBLE_EQ(fix.Elevation, 275);
  EXPECT_EQ(fix.ElevationUnit, "M");
  EXPECT_EQ(fix.Locator, "EM28OW");
}

TEST(DecodeGga, SouthAndEastAreNegative) {
  PositionRecord fix;
  DecodeGga("$GPGGA,123519,3351.60,S,15112.60,E,1,6,2.1,058,M,,M,,*", fix);
  EXPECT_NEAR(fix.Latitude, -33.86, 1e-9);
  EXPECT_NEAR(fix.Longitude, -151.21, 1e-9);
  EXPECT_EQ(fix.Locator, "QF56OD");
}

TEST(DecodeGga, MinutesJustBelowTheNextWhole) {
  PositionRecord fix;
  DecodeGga("$GPGGA,123519,3859.99,N,09459.99,W,1,6,2.1,275,M,,M,,*", fix);
  EXPECT_EQ(fix.LatMinutes, 59);
  EXPECT_NEAR(fix.LatSeconds, 59.4, 1e-9);
  EXPECT_EQ(fix.LonMinutes, 59);
  EXPECT_NEAR(fix.LonSeconds, 59.4, 1e-9);
}

TEST(DecodeGga, EmptyAndGarbledFieldsGiveZeroAndDefaultHemispheres) {
  PositionRecord fix;
  DecodeGga("$GPGGA,,,,,,0,00,,,M,,M,,*", fix);
  EXPECT_EQ(fix.LatDegrees, 0);
  EXPECT_EQ(fix.LatMinutes, 0);
  EXPECT_EQ(fix.LatHemisphere, "");
  EXPECT_DOUBLE_EQ(fix.Latitude, 0);
  EXPECT_DOUBLE_EQ(fix.Longitude, 0);
  EXPECT_DOUBLE_EQ(fix.Elevation, 0);
  EXPECT_EQ(fix.ElevationUnit, "M");
  // The point on the zero meridian and the equator is in the cell north-east of it.
  EXPECT_EQ(fix.Locator, "JJ00AA");

  DecodeGga("$GPGGA,1,x8y5.4z,N,0944q,W,1,06,2.1,1e999,M*", fix);
  EXPECT_EQ(fix.LatDegrees, 0);  // "x8" is no number
  EXPECT_EQ(fix.LatMinutes, 0);
  EXPECT_EQ(fix.LonDegrees, 94);
  EXPECT_EQ(fix.LonMinutes, 0);  // "4q" is no number
  EXPECT_DOUBLE_EQ(fix.Elevation, 0);
}

TEST(DecodeGga, RealReceiverSentences) {
  struct Case {
    const char* sample;  // tests/data/nmea/samples/<sample>.nmea
    const char* time;    // the GGA line of that time
    int latDeg, latMin;
    double latSec;
    const char* latHem;
    int lonDeg, lonMin;
    double lonSec;
    const char* lonHem;
    double elevation;
    const char* unit;
    const char* locator;
  };
  // One GGA line from each recorded source, as the receiver sent it (checksum included); the
  // expected values are worked out by hand.
  const Case cases[] = {
      {"gpsbabel-reference-track-nmea", "032908.379", 42, 31, 49.746, "N", 88, 7, 18.198, "W",
       209.8, "M", "EN52WM"},
      {"gpsd-ac12", "193221.00", 20, 37, 43.6752, "N", 87, 4, 5.0868, "W", -30.4, "M", "EL60LP"},
      {"gpsd-bu353s4", "030719.000", 37, 47, 5.238, "S", 175, 18, 53.628, "E", 59.9, "M", "RF72PF"},
      {"gpsd-bundg_zeus_9", "094736", 52, 51, 0.564, "N", 5, 18, 49.032, "E", -4, "M", "JO22PU"},
      {"gpsd-eXplorist210", "200619.30", 53, 13, 13.368, "N", 6, 34, 25.368, "E", 0, "M", "JO33GF"},
      {"gpsd-foretrex-201", "200016", 55, 4, 26.064, "N", 10, 25, 32.304, "E", -9.1, "M", "JO55FB"},
      {"gpsd-garmin25lp", "120335", 42, 21, 23.388, "N", 13, 22, 4.68, "E", 746.1, "M", "JN62QI"},
      // Decoded whatever the fix quality says: 0 with a stale position, 8 (simulation).
      {"gpsd-eXplorist110", "014413.08", 37, 28, 3.294, "N", 122, 13, 51.834, "W", 19, "M",
       "CM87VL"},
      {"gpsd-GPSmap-76S", "125106", 38, 54, 30.522, "N", 77, 26, 27.138, "W", 268.8, "M", "FM18GV"},
      {"gpsd-garmin38", "142216", 33, 48, 27.12, "N", 118, 21, 8.58, "W", 38.4, "M", "DM03TT"},
      {"gpsd-garmin48", "225308", 45, 27, 27.48, "S", 167, 9, 9.9, "E", 14.7, "M", "RE34NN"},
      {"gpsd-hp58534a", "222449", 33, 49, 2.022, "S", 18, 43, 55.692, "E", 115.4, "M", "JF96IE"},
      {"gpsd-humminbird-M37", "194104", 44, 26, 6.828, "N", 71, 40, 33.216, "W", 267.9, "M",
       "FN44DK"},
      {"gpsd-magellan315", "120824.76", 39, 8, 49.194, "N", 0, 23, 4.992, "W", 176, "M", "IM99TD"},
      {"gpsd-mt3339", "202640.000", 44, 4, 7.836, "N", 121, 18, 51.09, "W", 1127.7, "M", "CN94IB"},
      {"gpsd-saab-r4", "130711", 50, 12, 47.448, "N", 8, 6, 52.776, "W", 0, "", "IO50WF"},
      {"gpsd-tn204", "230149", 33, 48, 36.3, "N", 118, 21, 7.56, "W", 49.4, "M", "DM03TT"},
      {"gpsd-triton400", "030129.00", 26, 38, 10.356, "N", 80, 11, 23.352, "W", 16, "M", "EL96VP"},
      {"gpsd-ublox-neo-m9n-nmea", "223745.00", 38, 6, 37.7784, "N", 122, 37, 36.8292, "W", 83.1,
       "M", "CM88QC"},
      {"issue-rawify-gpsjs-25", "033016", 12, 27, 14.82, "S", 130, 50, 51.084, "E", 11.8, "M",
       "PH57KN"},
      {"page-naames-simrad-mx512", "150001", 24, 45, 2.994, "S", 6, 42, 40.842, "E", 28.4, "M",
       "JG35IF"},
      {"page-uw-garmin12xl", "175742", 47, 51, 41.88, "N", 122, 9, 46.44, "W", 128.0, "M",
       "CN87WU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string sentence = SampleGga(c.sample, c.time);
    ASSERT_FALSE(sentence.empty()) << "no GGA line of " << c.time;
    PositionRecord fix;
    DecodeGga(sentence, fix);
    EXPECT_EQ(fix.LatDegrees, c.latDeg);
    EXPECT_EQ(fix.LatMinutes, c.latMin);
    EXPECT_NEAR(fix.LatSeconds, c.latSec, 1e-6);
    EXPECT_EQ(fix.LatHemisphere, c.latHem);
    EXPECT_EQ(fix.LonDegrees, c.lonDeg);
    EXPECT_EQ(fix.LonMinutes, c.lonMin);
    EXPECT_NEAR(fix.LonSeconds, c.lonSec, 1e-6);
    EXPECT_EQ(fix.LonHemisphere, c.lonHem);
    EXPECT_NEAR(fix.Elevation, c.elevation, 1e-9);
    EXPECT_EQ(fix.ElevationUnit, c.unit);
    EXPECT_EQ(fix.Locator, c.locator);
    const double lat = (c.latDeg + (c.latMin + c.latSec / 60) / 60) * (c.latHem[0] == 'S' ? -1 : 1);
    const double lon = (c.lonDeg + (c.lonMin + c.lonSec / 60) / 60) * (c.lonHem[0] == 'E' ? -1 : 1);
    EXPECT_NEAR(fix.Latitude, lat, 1e-9);
    EXPECT_NEAR(fix.Longitude, lon, 1e-9);
  }
}

TEST(GgaHasFix, QualityAndPositionFields) {
  struct Case {
    const char* sentence;
    bool fix;
  };
  const Case cases[] = {
      {"$GPGGA,120824.76,3908.8199,N,00023.0832,W,1,06,2.1,00176,M,,,,*", true},
      {"$GPGGA,130711,5012.790800,N,00806.879600,W,2,,,,,,,*", true},  // DGPS, no altitude
      {"$GPGGA,014413.08,3728.0549,N,12213.8639,W,0,00,0.0,00019,M,-0028,M,,*", false},  // stale
      {"$GPGGA,120317,4221.4394,N,01321.9948,E,0,00,,,M,,M,,*", false},
      {"$GPGGA,,,,,,0,00,,,M,,M,,*", false},
      {"$GPGGA,125106,3854.5087,N,07726.4523,W,8,10,2.0,268.8,M,-33.9,M,,*", false},  // simulated
      {"$GPGGA,125106,,N,07726.4523,W,1,10,2.0,268.8,M,-33.9,M,,*", false},
      {"$GPGGA,125106,3854.5087,N,07726.4523,,1,10,2.0,268.8,M,-33.9,M,,*", false},
      {"$GPGGA,030130$GPGLL,2638.1728,N,08011.3893,W,030131.000,A,A*", false},
      {"$GPGGA,125106,3854.5087,N,07726.4523,W,*", false},
      {"$GPGGA,142216,3348.452,N,11821.143,W,1,05,1.8,38.4,M,-32.4,M,,*", true},
      {"$GPGGA,142216,3348,N,11821,W,1,05,1.8,38.4,M,-32.4,M,,*", true},  // no decimals
      // Garbled on the line in ways an exclusive-or checksum can miss.
      {"$GPGGA,120000.50,3855.4300,N,09446>5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.43 0,N,09446.5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,385.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.4300,N,9446.5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.,N,09446.5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.4300,n,09446.5300,W,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.4300,N,09446.5300,V,1,06,2.1,00275,M,,,,*", false},
      {"$GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,0027%,M,,,,*", false},
      {"$GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,-4,M,,,,*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(fixloc::GgaHasFix(c.sentence), c.fix);
  }
}

TEST(GgaHasFix, PositionsThatCannotExistHaveNoFix) {
  // Well-formed sentences whose position is beyond a limit, beside ones at the limit.
  auto gga = [](const char* lat, const char* ns, const char* lon, const char* ew,
                const char* altitude) {
    return std::string("$GPGGA,120000.00,") + lat + "," + ns + "," + lon + "," + ew + ",1,06,2.1," +
           altitude + ",M,,,,*";
  };
  struct Case {
    std::string sentence;
    bool fix;
  };
  const Case cases[] = {
      {gga("9000.0000", "N", "01131.0000", "E", "519"), true},
      {gga("9000.0001", "N", "01131.0000", "E", "519"), false},
      {gga("9000.0000", "S", "01131.0000", "E", "519"), true},
      {gga("9959.9900", "S", "01131.0000", "E", "519"), false},
      {gga("4859.9999", "N", "01131.0000", "E", "519"), true},
      {gga("4860.0000", "N", "01131.0000", "E", "519"), false},
      {gga("4899.0000", "N", "01131.0000", "E", "519"), false},
      {gga("4808.0000", "N", "18000.0000", "W", "519"), true},
      {gga("4808.0000", "N", "18000.0001", "W", "519"), false},
      {gga("4808.0000", "N", "18000.0000", "E", "519"), true},
      {gga("4808.0000", "N", "99999.0000", "E", "519"), false},
      {gga("4808.0000", "N", "01159.9999", "E", "519"), true},
      {gga("4808.0000", "N", "01160.0000", "E", "519"), false},
      {gga("4808.0000", "N", "01131.0000", "E", "100000"), true},
      {gga("4808.0000", "N", "01131.0000", "E", "-100000.0"), true},
      {gga("4808.0000", "N", "01131.0000", "E", "100000.1"), false},
      {gga("4808.0000", "N", "01131.0000", "E", "-100001"), false},
      {gga("4808.0000", "N", "01131.0000", "E", "1e30"), false},
      {gga("4808.0000", "N", "01131.0000", "E", "-1e308"), false},
      {gga("4808.0000", "N", "01131.0000", "E", "1e999"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(fixloc::GgaHasFix(c.sentence), c.fix);
  }
}

TEST(ReportElevation, MetersUnchangedAnythingElseFromFeet) {
  struct Case {
    double elevation;
    const char* unit;
    double value;
    const char* word;
  };
  const Case cases[] = {
      {275, "M", 275, "meters"},
      {166, "F", 100, "feet"},
      {166, "", 100, "feet"},
      {166, "m", 100, "feet"},  // exactly "M" only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    PositionRecord fix;
    fix.Elevation = c.elevation;
    fix.ElevationUnit = c.unit;
    const fixloc::ElevationReport report = fixloc::ReportElevation(fix);
    EXPECT_NEAR(report.Value, c.value, 1e-9);
    EXPECT_STREQ(report.UnitWord, c.word);
  }
}

}  // namespace
