// The contact's formulas where a table of cases shows them: the sky in the calculator's own
// budget, the polarisation offset and its capped loss, the Q65 submode for a spread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "plan/dxlink.h"
#include "plan/echo.h"
#include "plan/sky.h"
#include "plan/spread.h"
#include "platform/machine/dataseg.h"
#include "tests/support/temp_dir.h"

namespace {

using lunecho::DataSet;
using lunecho::DataSets;
namespace plan = lunecho::plan;

const DataSet k144 = {144, 21.5, 1000, 0.5, 21.5, 0.30, 0.50, 50, 30, 200};
const DataSet k10368 = {10368, 46.0, 50, 1.5, 46.0, 0.30, 0.80, 50, 20, 15};

double CalculatorSnDb(DataSet set) {
  (*DataSets)[1] = set;
  lunecho::ComputeLinkBudget(1);
  return lunecho::LinkBudget->SnPerigeeDb;
}

// Another sky behind the moon is what the calculator gives with that Sky temperature.
TEST(PlanQso, ASkyIsTheCalculatorsBudgetWithThatSkyTemperature) {
  pc::ClearDataSegment();
  lunecho::InitLinkBudget();
  for (const DataSet& data : {k144, k10368}) {
    (*DataSets)[1] = data;
    const std::vector<plan::EchoSet> sets = plan::UsableDataSets();
    ASSERT_EQ(sets.size(), 1u);
    for (const int sky : {3, 15, 200, 2500, 9000}) {
      DataSet changed = data;
      changed.SkyTempK = static_cast<std::int16_t>(sky);
      // The calculator's own Log10 (ln x times 0.434294482) is a little short of log10.
      EXPECT_NEAR(plan::EchoSnDb(sets[0], 356400, sky), CalculatorSnDb(changed), 1e-6)
          << data.FrequencyMHz << " MHz, " << sky << " K";
    }
    EXPECT_NEAR(plan::EchoSnDb(sets[0], 384400, data.SkyTempK), plan::EchoSnDb(sets[0], 384400),
                1e-12);
  }
}

TEST(PlanQso, DpolAndItsLoss) {
  struct Case {
    double own, dx, dpol, lossDb;
  };
  const Case cases[] = {
      {10, 10, 0, 0},
      {40, 10, 30, -20 * std::log10(0.5)},
      {10, 40, -30, -20 * std::log10(0.5)},
      {170, -170, -20, -20 * std::log10(std::cos(40 * M_PI / 180))},
      {100, -80, 0, 0},   // half a turn apart: the same linear polarisation
      {45, 0, 45, 25.0},  // at right angles the loss stops at 25 dB, as WSJT-X has it
      {43, 0, 43, -20 * std::log10(std::cos(86 * M_PI / 180))},
      {-89, 1, 90, 0},
  };
  for (const Case& c : cases) {
    const double dpol = plan::DpolDeg(c.own, c.dx);
    EXPECT_NEAR(dpol, c.dpol, 1e-9) << c.own << " " << c.dx;
    EXPECT_NEAR(plan::PolarisationLossDb(dpol), c.lossDb, 0.001) << c.own << " " << c.dx;
  }
}

TEST(PlanQso, TheQ65SubmodeCoversTheSpread) {
  struct Case {
    double spreadHz;
    const char* submode;
  };
  const Case cases[] = {
      {0.5, "Q65-60A"},  {1.6666, "Q65-60A"}, {1.7, "Q65-60B"},  {3.3, "Q65-60B"}, {5, "Q65-60C"},
      {13.3, "Q65-60D"}, {13.34, "Q65-60E"},  {26.6, "Q65-60E"}, {120, "Q65-60E"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(plan::SubmodeForSpread(c.spreadHz).name, c.submode) << c.spreadHz;
  EXPECT_NEAR(plan::Q65Submodes[4].spacingHz, 26.667, 0.001);
}

TEST(PlanQso, SpreadDriftDelayAndSky) {
  pc::ClearDataSegment();
  lunecho::InitLinkBudget();
  (*DataSets)[1] = k10368;
  const plan::EchoSet set = plan::UsableDataSets().at(0);
  // A moon turning at 1e-6 rad/s across the line of sight: its limbs at +-1.7374 m/s.
  EXPECT_NEAR(plan::DopplerSpreadHz(set, 1e-6), 4 * 10368e6 * 1737.4 * 1e-6 / 299792.458, 1e-9);
  EXPECT_NEAR(plan::EchoDelayS(384400), 2.5645, 0.0001);
  // The galactic plane's 408 MHz brightness at 144 MHz, with the background left alone.
  EXPECT_NEAR(plan::SkyAtFrequencyK(2.7, 144), 2.7, 1e-12);
  EXPECT_NEAR(plan::SkyAtFrequencyK(102.7, 144), 100 * std::pow(408 / 144.0, 2.55) + 2.7, 1e-9);
  // Cold sky at the perigee of the degradation: no loss.
  EXPECT_NEAR(plan::DegradationDb(set, plan::ColdSkyK(10368), 356903), 0, 1e-12);
}

// A FITS file of the cards given: the primary header, then a binary table's header and its rows.
std::string Fits(const std::vector<std::string>& primary, const std::vector<std::string>& table,
                 const std::string& rows) {
  const auto header = [](std::vector<std::string> cards) {
    cards.push_back("END");
    std::string text;
    for (const std::string& card : cards)
      text += card + std::string(80 - card.size(), ' ');
    return text + std::string((2880 - text.size() % 2880) % 2880, ' ');
  };
  std::string file = header(primary);
  if (!table.empty())
    file += header(table) + rows + std::string((2880 - rows.size() % 2880) % 2880, '\0');
  return file;
}

std::string Card(const std::string& key, const std::string& value) {
  return key + std::string(8 - key.size(), ' ') + "= " + value;
}

// Twelve pixels of nside 1 as big-endian int32.
std::string Pixels() {
  std::string rows;
  for (std::uint32_t v = 0; v < 12; ++v) {
    const std::uint32_t raw = 100 * v;
    for (int shift = 24; shift >= 0; shift -= 8)
      rows += static_cast<char>((raw >> shift) & 0xff);
  }
  return rows;
}

std::vector<std::string> Table(const std::vector<std::string>& changed) {
  std::vector<std::string> cards = {Card("XTENSION", "'BINTABLE'"),
                                    Card("BITPIX", "8"),
                                    Card("NAXIS", "2"),
                                    Card("NAXIS1", "4"),
                                    Card("NAXIS2", "12"),
                                    Card("TFIELDS", "1"),
                                    Card("TFORM1", "'1J'"),
                                    Card("TUNIT1", "'mK'"),
                                    Card("TSCAL1", "0.5"),
                                    Card("TZERO1", "10.0D0"),
                                    Card("PIXTYPE", "'HEALPIX'"),
                                    Card("ORDERING", "'RING'"),
                                    Card("NSIDE", "1"),
                                    Card("COORDSYS", "'G'")};
  for (const std::string& card : changed) {
    const std::string key = card.substr(0, 8);
    bool replaced = false;
    for (std::string& c : cards) {
      if (c.substr(0, 8) == key) {
        c = card;
        replaced = true;
      }
    }
    if (!replaced)
      cards.push_back(card);
  }
  return cards;
}

const std::vector<std::string> kPrimary = {Card("SIMPLE", "T"), Card("BITPIX", "8"),
                                           Card("NAXIS", "0"), Card("EXTEND", "T")};

// A map of our own making is read with its scaling and units, and headers that lie about their
// sizes are refused, not believed.
TEST(PlanQso, SkyMapHeadersAreHeldToTheFile) {
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fits");
  ASSERT_FALSE(dir.path().empty());
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string why;
  const std::optional<plan::SkyMap> map =
      plan::SkyMap::Open(write("good.fits", Fits(kPrimary, Table({}), Pixels())), why);
  ASSERT_TRUE(map.has_value()) << why;
  // The galactic north pole is pixel 0 of nside 1, in RING order: 0 mK * 0.5 + 10 mK.
  EXPECT_NEAR(*map->BrightnessK({0, 90}), 0.010, 1e-12);
  // The south pole is pixel 8 (healpy's too), a point of the equator at 100 degrees pixel 5.
  EXPECT_NEAR(*map->BrightnessK({0, -90}), 0.410, 1e-12);
  EXPECT_NEAR(*map->BrightnessK({100, 0}), 0.260, 1e-12);

  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const std::string huge = "9223372036854775807";
  const Case cases[] = {
      {"a primary array larger than any file",
       Fits({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", huge),
             Card("NAXIS2", "4")},
            Table({}), Pixels()),
       "the file ends within its first array"},
      {"a primary header of 100000 axes",
       Fits({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "100000")}, Table({}),
            Pixels()),
       "its primary header is not one"},
      {"a column of more values than the map has",
       Fits(kPrimary, Table({Card("TFORM1", "'" + huge + "J'")}), Pixels()), "holds no numbers"},
      {"more rows than pixels", Fits(kPrimary, Table({Card("NAXIS2", huge)}), Pixels()),
       "not a whole HEALPix map"},
      {"rows longer than the file", Fits(kPrimary, Table({Card("NAXIS1", huge)}), Pixels()),
       "cut short"},
      {"a header without END", std::string(2880 * 2, ' ').replace(0, 30, Card("SIMPLE", "T")),
       "its header does not end"},
      {"no ordering", Fits(kPrimary, Table({Card("ORDERING", "'SPIRAL'")}), Pixels()),
       "ORDERING is neither RING nor NESTED"},
      {"celestial coordinates", Fits(kPrimary, Table({Card("COORDSYS", "'C'")}), Pixels()),
       "a map in coordinates C"},
      {"a map in Jy/sr", Fits(kPrimary, Table({Card("TUNIT1", "'Jy/sr'")}), Pixels()),
       "brightness temperatures in K"},
      {"nside 3 in NESTED order",
       Fits(kPrimary, Table({Card("ORDERING", "'NESTED'"), Card("NSIDE", "3")}), Pixels()),
       "no valid NSIDE"},
      {"no table", Fits(kPrimary, {}, ""), "no HEALPix table"},
  };
  for (const Case& c : cases) {
    const std::string path = write("bad.fits", c.bytes);
    EXPECT_FALSE(plan::SkyMap::Open(path, why).has_value()) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

}  // namespace
