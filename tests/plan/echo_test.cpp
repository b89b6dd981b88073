// The calculator's figures at the moon's real distance: taken from ComputeLinkBudget, never
// worked out again.
#include "plan/echo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "platform/machine/dataseg.h"

namespace {

using lunecho::DataSet;
using lunecho::DataSets;
using lunecho::plan::EchoSet;

// The example stations (data/Station.Dat).
const DataSet kExamples[lunecho::DataSetCount] = {
    {144, 21.5, 1000, 0.5, 21.5, 0.30, 0.50, 50, 30, 200},
    {432, 23.0, 1000, 0.6, 23.0, 0.20, 0.35, 50, 40, 20},
    {1296, 30.5, 500, 0.5, 30.5, 0.15, 0.30, 50, 30, 10},
    {2304, 35.0, 200, 1.0, 35.0, 0.20, 0.40, 50, 25, 8},
    {10368, 46.0, 50, 1.5, 46.0, 0.30, 0.80, 50, 20, 15},
};

class PlanEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::ClearDataSegment();
    lunecho::InitLinkBudget();
    for (int n = 1; n <= lunecho::DataSetCount; ++n)
      (*DataSets)[n] = kExamples[n - 1];
  }
  // The calculator's own perigee figure for a data set.
  static double CalculatorSnDb(const DataSet& set) {
    (*DataSets)[1] = set;
    lunecho::ComputeLinkBudget(1);
    return lunecho::LinkBudget->SnPerigeeDb;
  }
};

TEST_F(PlanEcho, AtThePerigeeDistanceTheEchoIsTheCalculatorsFigure) {
  const std::vector<EchoSet> sets = lunecho::plan::UsableDataSets();
  ASSERT_EQ(sets.size(), 5u);
  for (const EchoSet& set : sets) {
    const double calculator = CalculatorSnDb(kExamples[set.number - 1]);
    EXPECT_EQ(lunecho::plan::EchoSnDb(set, 356400), calculator) << "data set " << set.number;
    EXPECT_NEAR(lunecho::plan::EchoSnDb(set, 406700), calculator - 2.29, 0.005);
    // Each doubling of the distance costs 12.04 dB (the fourth power).
    EXPECT_NEAR(lunecho::plan::EchoSnDb(set, 2 * 356400), calculator - 40 * std::log10(2.0), 1e-9);
  }
  EXPECT_NEAR(sets[0].snPerigeeDb, 8.1, 0.05);  // the calculator's worked example
}

TEST_F(PlanEcho, PathLossIsTheCalculatorsPathTermMovedByDistance) {
  const std::vector<EchoSet> sets = lunecho::plan::UsableDataSets();
  ASSERT_EQ(sets[1].frequencyMHz, 432);
  EXPECT_DOUBLE_EQ(lunecho::plan::PathLossDb(sets[1], 356400), 261);
  EXPECT_NEAR(lunecho::plan::PathLossDb(sets[1], 384400), 261 + 40 * std::log10(384400 / 356400.0),
              1e-9);
  EXPECT_NEAR(lunecho::plan::PathLossDb(sets[0], 356400), 261 - 8.72 * std::log(3.0), 1e-9);
}

// The power the plan names gives the S/N asked for when the calculator is run with it.
TEST_F(PlanEcho, PowerNeededGivesTheTargetInTheCalculator) {
  for (const EchoSet& set : lunecho::plan::UsableDataSets()) {
    for (const double target : {-10.0, 0.0, 12.5}) {
      for (const double km : {356400.0, 384400.0, 406700.0}) {
        const double watts = lunecho::plan::PowerForSnW(set, target, km);
        DataSet changed = kExamples[set.number - 1];
        changed.TxPowerW = watts;
        const double perigee = CalculatorSnDb(changed);
        // The calculator's own Log10 (ln x times 0.434294482) is a little short of log10.
        EXPECT_NEAR(perigee - lunecho::plan::EchoDropDb(km), target, 1e-6)
            << "data set " << set.number << " at " << km << " km";
      }
    }
  }
}

TEST_F(PlanEcho, DopplerAndTheDigitalModesBandwidth) {
  const EchoSet set = lunecho::plan::UsableDataSets()[4];  // 10368 MHz
  // A moon coming nearer at 1 km/s raises the echo by 2 f v / c.
  EXPECT_NEAR(lunecho::plan::EchoDopplerHz(set, -1), 2 * 10368e6 * 1 / 299792.458, 1e-6);
  EXPECT_LT(lunecho::plan::EchoDopplerHz(set, 0.3), 0);
  // 50 Hz is 17 dB narrower than 2500 Hz.
  EXPECT_NEAR(lunecho::plan::SnIn2500HzDb(set, 10), 10 - 10 * std::log10(50.0), 1e-9);
}

TEST_F(PlanEcho, OnlySetsTheCalculatorCanCalculate) {
  (*DataSets)[1].RxNoiseFigureDb = 0;  // not valid
  (*DataSets)[2] = DataSet{};          // empty
  (*DataSets)[4].TxPowerW = -100;      // valid, but no logarithm (a foreign file)
  (*DataSets)[5].RxBandwidthHz = -50;
  const std::vector<EchoSet> sets = lunecho::plan::UsableDataSets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].number, 3);
  EXPECT_EQ(sets[0].frequencyMHz, 1296);
  EXPECT_EQ(sets[0].txPowerW, 500);
  EXPECT_EQ(sets[0].snPerigeeDb, CalculatorSnDb(kExamples[2]));
}

}  // namespace
