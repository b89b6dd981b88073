// The contact's formulas where a table of cases shows them: the sky in the calculator's own
// budget, the polarisation offset and its capped loss, the Q65 submode for a spread.
#include <gtest/gtest.h>

#include <cmath>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "plan/dxlink.h"
#include "plan/echo.h"
#include "plan/sky.h"
#include "plan/spread.h"
#include "platform/machine/dataseg.h"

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

}  // namespace
