// GGA decoding, the grid locator and the elevation report. Expected values are worked out from
// the sentences by hand (degrees, minutes, minutes' fraction x 60; the locator from the usual
// field/square/subsquare division), not taken from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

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

TEST(GridSquare, ACountPushedPastItsEndByTheGuardKeepsItsLastValue) {
  // Just below a whole square or subsquare the 0.001 guard of the square and subsquare steps lets
  // the count reach the end of its range; it keeps its last value (9, or X) before the mirroring
  // of the western and southern hemispheres. The other characters are as the steps give them.
  constexpr double kJustBelow = 59.9999 / 60;  // 59.9999 minutes
  struct Case {
    const char* what;
    double lat, lon;  // north and west positive
    const char* locator;
  };
  const Case cases[] = {
      {"NE, both squares", 59 + kJustBelow, -(10 + kJustBelow), "JO59MX"},
      {"NW, both squares", 59 + kJustBelow, 10 + kJustBelow, "IO49LX"},
      {"SE, both squares", -(59 + kJustBelow), -(10 + kJustBelow), "JD50MA"},
      {"SW, both squares", -(59 + kJustBelow), 10 + kJustBelow, "ID40LA"},
      {"W, longitude square", 45.5, 19 + kJustBelow, "IN05AM"},
      {"E, longitude square", 45.5, -(19 + kJustBelow), "JN95XM"},
      {"N, latitude square", 49 + kJustBelow, -11.5, "JN59SX"},
      {"S, latitude square", -(49 + kJustBelow), -11.5, "JE50SA"},
      {"E, subsquare", 45.5, -(11 + kJustBelow), "JN65XM"},
      {"W, subsquare", 45.5, 11 + kJustBelow, "IN35AM"},
      // Ordinary positions beside them are as before.
      {"Kansas City", 38 + 55.43 / 60, 94 + 46.53 / 60, "EM28OW"},
      {"Sydney", -(33 + 51.60 / 60), -(151 + 12.60 / 60), "QF56OD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GridSquare(c.lat, c.lon), c.locator);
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
  // A longitude of 0 counts as west, the equator as north.
  EXPECT_EQ(fix.Locator, "JJ90XA");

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
