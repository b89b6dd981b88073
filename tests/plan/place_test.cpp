// The station's place: locators, coordinates, and VHFQTH.DAT read as fixloc writes it.
#include "plan/place.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "position/outputs.h"
#include "position/position.h"

namespace {

using lunecho::plan::GroundPosition;

// A locator names a cell, and the position is the centre of that cell. For JO62, J is 9 and O is
// 14, so the south-west corner is at 9 x 20 + 6 x 2 - 180 = 12 east and 14 x 10 + 2 - 90 = 52
// north; half of the 2 x 1 degree cell more gives 13.0 and 52.5. In JO62qm the m stands for 12
// steps of 2.5', the half degree already inside the 52.5.
TEST(PlanLocator, CellCentres) {
  struct Case {
    const char* locator;
    double lat;
    double lon;
  };
  const Case cases[] = {
      {"JO62", 52.5, 13.0},
      {"jo62qm", 52.5 + 1.25 / 60, 12 + 16 * 5.0 / 60 + 2.5 / 60},
      {"FN20", 40.5, -75.0},
      {"AA00", -89.5, -179.0},
      {"RR99", 89.5, 179.0},
      {"RR99XX", 90 - 1.25 / 60, 180 - 2.5 / 60},
      // 8 and 10 characters: extended square 30" x 15", extended subsquare 1.25" x 0.625".
      {"JO62QM00", 52.5 + 7.5 / 3600, 12 + 16 * 5.0 / 60 + 15.0 / 3600},
      {"JO62QM09", 52.5 + 9 * 15.0 / 3600 + 7.5 / 3600, 12 + 16 * 5.0 / 60 + 15.0 / 3600},
      {"JO62QM00aa", 52.5 + 0.3125 / 3600, 12 + 16 * 5.0 / 60 + 0.625 / 3600},
      {"JO62QM00XX", 52.5 + 15.0 / 3600 - 0.3125 / 3600,
       12 + 16 * 5.0 / 60 + 30.0 / 3600 - 0.625 / 3600},
  };
  for (const Case& c : cases) {
    const std::optional<GroundPosition> p = lunecho::plan::PositionOfLocator(c.locator);
    ASSERT_TRUE(p) << c.locator;
    EXPECT_NEAR(p->latitudeDeg, c.lat, 1e-9) << c.locator;
    EXPECT_NEAR(p->longitudeDeg, c.lon, 1e-9) << c.locator;
    // A locator says nothing of height, so the elevation must come out as 0.
    EXPECT_EQ(p->elevationM, 0) << c.locator;
  }
}

// The lengths 0, 3, 5, 7, 9 and 11 are refused, and so is a character of the wrong kind or range
// for its place: S is past R in the first pair, Y is past X in the third and fifth, and J062 has a
// zero where the letter O belongs.
TEST(PlanLocator, RefusedLocators) {
  for (const char* locator :
       {"", "JO6", "JO62Q", "JO62QM0", "JO62QM001", "JO62QM00AAX", "SO62", "JS62", "JOA2", "JO6A",
        "JO62YM", "JO62QY", "JO62QMA0", "JO62QM0Y", "JO62QM00Y0", "J062", "JO 62"})
    EXPECT_FALSE(lunecho::plan::PositionOfLocator(locator)) << '"' << locator << '"';
}

TEST(PlanLocator, SixCharactersOfAPositionAndBackToItsCell) {
  struct Case {
    double lat;
    double lon;
    const char* locator;
  };
  // The last three cases are the edges. Latitude 90 and longitude 180 have no cell beyond them and
  // count as part of the last one, RR99XX. Just below zero the value must be rounded down, not
  // towards zero: -0.0001 belongs to II99XX, while 0 opens JJ00AA.
  const Case cases[] = {
      {38.923833, -94.7755, "EM28OW"},
      {-33.86, 151.21, "QF56OD"},
      {48.14, 11.575, "JN58SD"},
      {51.502, -0.125, "IO91WM"},
      {0, 0, "JJ00AA"},
      {-90, -180, "AA00AA"},
      {90, 180, "RR99XX"},
      {-0.0001, -0.0001, "II99XX"},
  };
  for (const Case& c : cases) {
    const std::string locator = lunecho::plan::LocatorOf(c.lat, c.lon);
    EXPECT_EQ(locator, c.locator) << c.lat << "," << c.lon;
    const std::optional<GroundPosition> centre = lunecho::plan::PositionOfLocator(locator);
    ASSERT_TRUE(centre);
    // The centre is 1.25' of latitude and 2.5' of longitude away from the cell's edges, so
    // rounding in the conversion cannot carry it into a neighbouring cell.
    EXPECT_EQ(lunecho::plan::LocatorOf(centre->latitudeDeg, centre->longitudeDeg), locator);
  }
}

TEST(PlanCoordinates, Taken) {
  struct Case {
    const char* text;
    double lat;
    double lon;
    double elevation;
  };
  const Case cases[] = {
      {"52.52,13.40", 52.52, 13.40, 0},
      {"-33.86,151.21,58", -33.86, 151.21, 58},
      {"48.1348N,11.575E,519", 48.1348, 11.575, 519},
      {"33.86s,70.5w", -33.86, -70.5, 0},
      {"0,-180,-12.5", 0, -180, -12.5},
      {"90,180", 90, 180, 0},
      {"31.5,35.5,-500", 31.5, 35.5, -500},  // the lowest and the highest a station can be
      {"0,0,100000", 0, 0, 100000},
  };
  for (const Case& c : cases) {
    const std::optional<GroundPosition> p = lunecho::plan::PositionOfCoordinates(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_DOUBLE_EQ(p->latitudeDeg, c.lat) << c.text;
    EXPECT_DOUBLE_EQ(p->longitudeDeg, c.lon) << c.text;
    EXPECT_DOUBLE_EQ(p->elevationM, c.elevation) << c.text;
  }
}

TEST(PlanCoordinates, Refused) {
  for (const char* text : {"",
                           "52.52",
                           "52.52,",
                           ",13.4",
                           "52.52,13.4,",
                           "52.52,13.4,5,6",
                           "90.01,0",
                           "0,180.5",
                           "-10N,5",
                           "10E,5",
                           "10,5N",
                           "abc,def",
                           "1e400,0",
                           "nan,0",
                           "52.52;13.4",
                           "+52.52,13.4",
                           "52.52, 13.4",
                           "0,0,200000",
                           "52,13,-100000",
                           "52,13,-500.1",
                           "0,0,100000.1"})
    EXPECT_FALSE(lunecho::plan::PositionOfCoordinates(text)) << '"' << text << '"';
}

// What fixloc /W writes is what the plan reads: every kind of line the writer makes, from the
// writer itself.
TEST(PlanLocationFile, ReadsWhatFixlocWrites) {
  struct Case {
    const char* sentence;
    double lat;
    double lon;
    double elevation;
  };
  const Case cases[] = {
      {"$GPGGA,123519,3855.43,N,09446.53,W,1,6,2.1,275,M,,M,,*", 38.923833, -94.7755, 275},
      {"$GPGGA,123519,4808.09,N,01134.50,E,1,6,2.1,519,M,,M,,*", 48.134833, 11.575, 519},
      {"$GPGGA,123519,3351.60,S,15112.60,E,1,6,2.1,-12,M,,M,,*", -33.86, 151.21, -12},
      {"$GPGGA,123519,0000.00,N,00000.00,W,1,6,2.1,0,M,,M,,*", 0, 0, 0},
      {"$GPGGA,123519,8959.99,N,17959.99,E,1,6,2.1,8848.9,M,,M,,*", 89.999833, 179.999833, 8848.9},
      {"$GPGGA,123519,0105.00,S,00007.50,W,1,6,2.1,3,M,,M,,*", -1.083333, -0.125, 3},
  };
  for (const Case& c : cases) {
    fixloc::PositionRecord fix;
    fixloc::DecodeGga(c.sentence, fix);
    const std::string line = fixloc::FormatLocationLine(fix);
    const auto read = lunecho::plan::ParseLocationLine(line);
    ASSERT_TRUE(read) << '"' << line << '"';
    EXPECT_NEAR(read->position.latitudeDeg, c.lat, 1e-6) << line;
    EXPECT_NEAR(read->position.longitudeDeg, c.lon, 1e-6) << line;
    EXPECT_DOUBLE_EQ(read->position.elevationM, c.elevation) << line;
    EXPECT_EQ(read->locator, fix.Locator) << line;
    // fixloc's locator names the cell of its coordinates, on the prime meridian too (JJ00AA).
    EXPECT_TRUE(lunecho::plan::LocatorMatches(read->locator, read->position)) << line;
  }
}

TEST(PlanLocationFile, HemisphereLettersAndLineEnds) {
  struct Case {
    const char* line;
    double lat;
    double lon;
  };
  const Case cases[] = {
      {"38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW", 38.923833, -94.7755},
      {"48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD", 48.1348333, 11.575},
      {"48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD\r\n", 48.1348333, 11.575},
      {"33 51 36.00 S 151 12 36.00  -12.0 2 E QF56OD", -33.86, 151.21},
  };
  for (const Case& c : cases) {
    const auto read = lunecho::plan::ParseLocationLine(c.line);
    ASSERT_TRUE(read) << c.line;
    EXPECT_NEAR(read->position.latitudeDeg, c.lat, 1e-6) << c.line;
    EXPECT_NEAR(read->position.longitudeDeg, c.lon, 1e-6) << c.line;
  }
}

// Lines in fixloc's form that hold no place a station can have say why.
TEST(PlanLocationFile, ImpossiblePlacesSayWhy) {
  struct Case {
    const char* line;
    const char* why;
  };
  const Case cases[] = {
      {"38 55 25.80  94 46 31.80  275.0 2  EM28OW",
       "a hemisphere letter (N or S, E or W) is missing"},
      {"48 8  5.40 N 11 34 30.00  519.0 2  JN58SD",
       "a hemisphere letter (N or S, E or W) is missing"},
      {"52 31 15.00 N 13 22 30.00 100000000000000000000.0 2 E JO62QM",
       "an elevation of 100000000000000000000.0 m is not one a station can have"},
      {"52 31 15.00 N 13 22 30.00 -100000.0 2 E JO62QM",
       "an elevation of -100000.0 m is not one a station can have"},
      {"52 31 15.00 N 13 22 30.00  34.0 2 E ZZZZZZ", "\"ZZZZZZ\" is not a locator"},
  };
  for (const Case& c : cases) {
    std::string why = "left over";
    EXPECT_FALSE(lunecho::plan::ParseLocationLine(c.line, &why)) << c.line;
    EXPECT_EQ(why, c.why) << c.line;
  }
  std::string why = "left over";  // a line not in fixloc's form at all says nothing more
  EXPECT_FALSE(lunecho::plan::ParseLocationLine("38 55 25.80 N 94", &why));
  EXPECT_EQ(why, "");
}

TEST(PlanLocationFile, LocatorAgainstCoordinates) {
  const GroundPosition berlin{52.520833, 13.375, 34};
  EXPECT_TRUE(lunecho::plan::LocatorMatches("JO62QM", berlin));
  for (const char* other : {"JO62QN", "JO62RM", "JN62QM", "JO52QM", "JO62"})
    EXPECT_FALSE(lunecho::plan::LocatorMatches(other, berlin)) << other;
  // On a cell's edge, as the seconds round it, either side.
  const GroundPosition edge{52.5, 13.0, 0};
  for (const char* side : {"JO62MM", "JO62ML", "JO62LM", "JO62LL"})
    EXPECT_TRUE(lunecho::plan::LocatorMatches(side, edge)) << side;
}

// Most of these are the good line from above with one thing changed, so a refusal points at that
// one rule. Minutes and seconds must stay below 60, as 60 would be a carry the writer does not
// leave.
TEST(PlanLocationFile, RefusedLines) {
  for (const char* line : {
           "",
           "38 55 25.80 N 94 46 31.80  275.0 2 W",         // no locator
           "38 55 25.80 N 94 46 31.80  275.0 3 W EM28OW",  // not the constant 2
           "38 55 25.80 N 94 46 31.80 2 W EM28OW",         // no elevation
           "38 55 25.80 X 94 46 31.80  275.0 2 W EM28OW",
           "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW extra",
           "38 60 25.80 N 94 46 31.80  275.0 2 W EM28OW",  // 60 minutes
           "38 55 60.00 N 94 46 31.80  275.0 2 W EM28OW",
           "91 0  0.00 N 94 46 31.80  275.0 2 W EM28OW",
           "38 55 25.80 N 181 0  0.00  275.0 2 W EM28OW",
           "-38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW",
           "38.5 55 25.80 N 94 46 31.80  275.0 2 W EM28OW",
           "38 55 25.80 N 94 46 31.80  2x5.0 2 W EM28OW",
           "38 55 25.80 N 94 46 31.80  275.0 2 W EM28O",
           "38\t55 25.80 N 94 46 31.80  275.0 2 W EM28OW",
       })
    EXPECT_FALSE(lunecho::plan::ParseLocationLine(line)) << '"' << line << '"';
}

}  // namespace
